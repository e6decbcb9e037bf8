#include "nat/scan_tables.hpp"

namespace vez::nat {

void ScanTables::markSuccess(const std::string& ip, const std::string& address) {
  if (connectionSuccessStatus_.size() >= kMaxTrackedPeers && connectionSuccessStatus_.count(ip) == 0) {
    connectionSuccessStatus_.erase(connectionSuccessStatus_.begin());
  }
  connectionSuccessStatus_[ip] = address;
}

const std::string* ScanTables::success(const std::string& ip) const {
  auto it = connectionSuccessStatus_.find(ip);
  return it == connectionSuccessStatus_.end() ? nullptr : &it->second;
}

void ScanTables::cancel(const std::string& ip) {
  if (cancelScaning_.size() >= kMaxTrackedPeers && cancelScaning_.count(ip) == 0) {
    cancelScaning_.erase(cancelScaning_.begin());
  }
  cancelScaning_[ip] = true;
}

}  // namespace vez::nat
