// The state that port scans, reply scans and the direct-path handlers share:
// which peers answered (connectionSuccessStatus) and which peers' scans are
// called off (cancelScaning). Keyed by the peer's virtual IP; both tables are
// bounded, forgetting an arbitrary entry when full (a forgotten success only
// lets a scan run on until its time limit).
#pragma once

#include <string>
#include <unordered_map>

namespace vez::nat {

inline constexpr std::size_t kMaxTrackedPeers = 4096;

class ScanTables {
 public:
  void markSuccess(const std::string& ip, const std::string& address);
  void forgetSuccess(const std::string& ip) { connectionSuccessStatus_.erase(ip); }
  // The address of the last successful answer exchange, or null.
  const std::string* success(const std::string& ip) const;
  const std::unordered_map<std::string, std::string>& connectionSuccessStatus() const {
    return connectionSuccessStatus_;
  }

  void cancel(const std::string& ip);
  void uncancel(const std::string& ip) { cancelScaning_.erase(ip); }
  bool cancelled(const std::string& ip) const { return cancelScaning_.count(ip) > 0; }

 private:
  std::unordered_map<std::string, std::string> connectionSuccessStatus_;
  std::unordered_map<std::string, bool> cancelScaning_;
};

}  // namespace vez::nat
