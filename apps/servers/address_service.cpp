/*
 * Turns an address request into a reply: the allow-list is tested first, then the address book
 * allocates under the lock, and a failed allocation is sorted into a failure kind. Each outcome is
 * logged with the program's id.
 */
#include "address_service.hpp"

#include <fmt/format.h>

#include <chrono>

#include "base/logger.hpp"

namespace vez::servers {

rpc::AddressReply AddressService::onGetIPAddress(const rpc::AddressRequest& request) {
  rpc::AddressReply reply;
  // No list serves every group, an empty list none. The list is not changed after construction, so
  // it is read without the lock.
  if (allowedGroups_ && !allowedGroups_->contains(request.Group)) {
    reply.failure = rpc::RouterFailure::kPermissionDenied;
    reply.message = fmt::format("group {} is not served by this router", request.Group);
    base::logItems("Router: refused an address for program", request.ProgramID, ":", reply.message);
    return reply;
  }
  std::lock_guard lock(mutex_);
  auto allocated = book_.allocate({request.Group, request.IP, request.Mask, request.ProgramID},
                                  std::chrono::system_clock::now());
  if (!allocated) {
    // The kind is recognised by the error's wording alone: these phrases must stay in step with
    // the address book's messages.
    const bool exhausted = allocated.message().find("is full") != std::string::npos ||
                           allocated.message().find("serves at most") != std::string::npos;
    reply.failure = exhausted ? rpc::RouterFailure::kResourceExhausted : rpc::RouterFailure::kInternal;
    reply.message = allocated.message();
    base::logItems("Router: no address for program", request.ProgramID, "of group", request.Group, ":",
                   reply.message);
    return reply;
  }
  reply.answer = {allocated->ip, allocated->mask};
  base::logItems("Router: address", fmt::format("{}/{}", allocated->ip, allocated->mask), "for program",
                 request.ProgramID, "of group", request.Group);
  return reply;
}

}  // namespace vez::servers
