// FileStore of the node and the desktop. The cache directory is shared by the
// root daemon and the desktop's user, and may be writable by someone else: in
// a guarded directory a file is opened relative to the directory, never
// through a symbolic link (the directory's own name included), read only when
// it is a regular file with a single link owned by this user, root or the
// directory's owner, and written as a new file renamed into place, so that no
// planted link or file redirects a write. Everywhere, what this store creates
// gets the mode it is given, whatever the umask, without write access for
// group and others. Paths outside guarded directories behave as with
// PosixFiles otherwise.
#pragma once

#include <string>
#include <vector>

#include "base/file_store.hpp"
#include "platform/posix/posix_files.hpp"

namespace vez::platform {

class GuardedFiles final : public base::FileStore {
 public:
  // Files directly inside dir are guarded from now on. Call before the store
  // is shared between threads.
  void guard(const std::string& dir);

  base::Result<base::Bytes> read(const std::string& path) override;
  base::Status write(const std::string& path, base::ByteView data, unsigned mode) override;
  base::Status replace(const std::string& path, base::ByteView data, unsigned mode) override;
  base::Status remove(const std::string& path) override;
  bool exists(const std::string& path) override;
  bool isDirectory(const std::string& path) override;
  // A guarded directory gets mode when it is created; one that already
  // exists, is ours and can be listed by others loses that (its file names
  // carry the group name).
  base::Status makeDirs(const std::string& path, unsigned mode) override;

 private:
  // The guarded directory that holds path directly, and path's last element.
  bool split(const std::string& path, std::string& dir, std::string& name) const;
  bool isGuarded(const std::string& dir) const;

  PosixFiles plain_;
  std::vector<std::string> dirs_;
};

}  // namespace vez::platform
