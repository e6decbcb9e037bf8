// The update server's programs: one file per published version in
// <data>/programs (served for download as /programs/<name>-<version>) and,
// per program name, the newest publication in <data>/latest/<name>. A
// publication is stored only when its signature checks out against the
// publisher's public key, its bytes match the signed hash and the publisher's
// signed note names the program and version it is published as; files are
// written under a temporary name and renamed, so a reader never sees half a
// program. Thread-safe: gRPC calls it from several threads at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "rpc/update_service.hpp"

namespace vez::servers {

inline constexpr std::uint64_t kDefaultMaxProgramBytes = 512ull << 20;

struct UpdateStoreOptions {
  std::string dataDir;
  base::Bytes publicKeyPem;  // the publisher's key: nothing else may publish
  std::string downloadHost;  // "host:port" of the HTTP downloads, for DownloadURL
  std::uint64_t maxProgramBytes = kDefaultMaxProgramBytes;
};

// Program names and versions that may become file names: letters, digits,
// ".", "_" and "-" (versions: digits and "."), not starting with ".", at most
// 128 characters.
bool validProgramName(const std::string& name);
bool validVersion(const std::string& version);

class UpdateStore final : public rpc::UpdateHandler {
 public:
  // Creates the folders; an error names the one that cannot be made.
  static base::Result<std::unique_ptr<UpdateStore>> open(UpdateStoreOptions options);

  std::string programsDir() const { return options_.dataDir + "/programs"; }

  base::Result<updatetools::ProgramInfo> onCheckProgram(const std::string& programID) override;
  base::Result<bool> onPublishProgram(const std::function<bool(updatetools::ProgramInfo&)>& next) override;

 private:
  explicit UpdateStore(UpdateStoreOptions options) : options_(std::move(options)) {}
  base::Status checkFirst(const updatetools::ProgramInfo& first) const;
  base::Status store(const updatetools::ProgramInfo& first, const base::Bytes& program);

  UpdateStoreOptions options_;
  std::mutex mutex_;  // one publication is stored at a time
};

}  // namespace vez::servers
