// Read-only HTTP downloads of the files of one directory at /programs/<name>,
// for the update server. GET and HEAD; "Accept-Ranges: bytes"; a request with
// one byte range gets 206 and "Content-Range", a range that starts past the
// end gets 416. Names are plain file names (letters, digits, ".", "_", "-",
// not starting with "."), so no request reaches outside the directory.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/result.hpp"

namespace httplib {
class Server;
}

namespace vez::platform {

class ProgramFileServer {
 public:
  explicit ProgramFileServer(std::string directory);
  ~ProgramFileServer();
  ProgramFileServer(const ProgramFileServer&) = delete;
  ProgramFileServer& operator=(const ProgramFileServer&) = delete;

  // Binds host:port (0 picks one) and returns the port.
  base::Result<int> listen(const std::string& host, int port);
  // Serves on a thread of its own until stop().
  void serveInBackground();
  void stop();

 private:
  std::string directory_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a file of size bytes:
// 1 = satisfiable (first/last set), 0 = no usable single range (serve whole),
// -1 = unsatisfiable.
int parseByteRange(const std::string& header, std::uint64_t size, std::uint64_t& first, std::uint64_t& last);

}  // namespace vez::platform
