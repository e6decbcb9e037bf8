// RouterService's handler: address allocation from the address book,
// serialised by one lock (gRPC calls arrive on several threads), refused for
// groups that are not on the allow-list.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "router/address_book.hpp"
#include "rpc/router_service.hpp"

namespace vez::servers {

class AddressService final : public rpc::RouterHandler {
 public:
  // book must outlive the service.
  AddressService(router::AddressBook& book, std::optional<std::set<std::uint64_t>> allowedGroups)
      : book_(book), allowedGroups_(std::move(allowedGroups)) {}

  rpc::AddressReply onGetIPAddress(const rpc::AddressRequest& request) override;

 private:
  std::mutex mutex_;
  router::AddressBook& book_;
  std::optional<std::set<std::uint64_t>> allowedGroups_;
};

}  // namespace vez::servers
