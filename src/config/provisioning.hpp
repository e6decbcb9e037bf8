// What configuration preparation needs from the parameter file and the
// configuration server. The daemon wires the real implementation (parameter
// file over FileStore + cipher, TCP probe and gRPC call on the platform side);
// tests hand in a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::config {

// The parameter record of "ini.dat".
struct IniInfo {
  std::string Server;
  int Port = 0;
  std::string FileName;  // YAML key "path"

  // "server:port".
  std::string URL() const { return Server + ":" + std::to_string(Port); }
};

class Provisioning {
 public:
  virtual ~Provisioning() = default;
  // Reads the parameter record; an empty name means "ini.dat". None when the
  // file cannot be deciphered or decoded (already logged).
  virtual std::optional<IniInfo> ReadIni(const std::string& fileName) = 0;
  // True when a TCP connection to "host:port" opens within 2 seconds.
  virtual bool IsNetworkReachable(const std::string& address) = 0;
  // The YAML document for path ("<record path>.yaml"), or the call's error.
  virtual base::Result<base::Bytes> GetConfigFromServer(const std::string& address, const std::string& path,
                                                        const std::string& programId,
                                                        std::uint64_t identity) = 0;
};

}  // namespace vez::config
