// Start-up's allocation and device seams with scripted answers; they record
// what start-up asked of them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "startup/init_app.hpp"

namespace vez::testing {

// Gives the same answer to every request, whatever the router URL or the address asked for; set
// `answer` to an error to script a refusal.
class ScriptedAllocator final : public startup::AddressAllocator {
 public:
  base::Result<startup::AddressAnswer> GetIPAddress(const std::string& routerUrl,
                                                    const startup::AddressRequest& request) override {
    asked.emplace_back(routerUrl, request);
    return answer;
  }

  base::Result<startup::AddressAnswer> answer = startup::AddressAnswer{"10.8.0.9", 24};
  std::vector<std::pair<std::string, startup::AddressRequest>> asked;
};

class FakeDevices final : public startup::DeviceFactory {
 public:
  base::Result<std::vector<std::string>> interfaceNames() override { return names; }
  base::Status open(const std::string& name, node::DeviceType type) override {
    // A failed open returns before recording, so `opened` lists successes only.
    if (!openError.empty()) return base::makeError(openError);
    opened.emplace_back(name, type);
    return {};
  }
  std::optional<base::Bytes> hardwareAddress(const std::string& name) override {
    auto it = macs.find(name);
    // Opening a device does not give it a hardware address: without an entry in `macs` the lookup
    // yields nullopt.
    if (it == macs.end()) return std::nullopt;
    return it->second;
  }
  // Both arguments are ignored, so the test must list addresses already filtered.
  std::vector<std::string> hostAddresses(int, const std::vector<std::string>&) override { return addresses; }

  // Fixed by the test; open() does not add the new device's name here.
  base::Result<std::vector<std::string>> names = std::vector<std::string>{"lo", "eth0"};
  std::string openError;  // non-empty: open fails with it
  std::map<std::string, base::Bytes> macs;
  std::vector<std::string> addresses;
  std::vector<std::pair<std::string, node::DeviceType>> opened;
};

}  // namespace vez::testing
