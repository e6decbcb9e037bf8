#include "rpc/resolve.hpp"

#include <gtest/gtest.h>

namespace vez::rpc {
namespace {

// Only texts the resolver answers from the machine itself: numeric
// addresses, the hosts file's localhost and the services list.
struct TargetCase {
  const char* address;
  const char* target;  // nullptr: an error whose text contains `error`
  const char* error;
};

const TargetCase kTargetCases[] = {
    {"203.0.113.1:6801", "ipv4:203.0.113.1:6801", nullptr},
    {"[2001:db8::1]:6801", "ipv6:[2001:db8::1]:6801", nullptr},
    {"2001:db8::1:6801", "ipv6:[2001:db8::1]:6801", nullptr},
    {"203.0.113.1", nullptr, "missing port"},
    {"203.0.113.1:", nullptr, "missing port"},
    {":6801", nullptr, "missing host"},
    {"[]:6801", nullptr, "missing host"},
    {"203.0.113.1:no-such-service", nullptr, "cannot resolve 203.0.113.1"},
};

TEST(ResolveTarget, NumericAddressesAndErrors) {
  for (const auto& c : kTargetCases) {
    SCOPED_TRACE(c.address);
    auto target = resolveTarget(c.address);
    if (c.target != nullptr) {
      ASSERT_TRUE(target) << target.message();
      EXPECT_EQ(*target, c.target);
    } else {
      ASSERT_FALSE(target);
      EXPECT_NE(target.message().find(c.error), std::string::npos) << target.message();
    }
  }
}

// A name goes through the system resolver (hosts file first), not gRPC's own.
TEST(ResolveTarget, NameFromTheHostsFileBecomesNumeric) {
  auto target = resolveTarget("localhost:6801");
  ASSERT_TRUE(target) << target.message();
  const bool v4 = target->rfind("ipv4:127.0.0.1:6801", 0) == 0;
  const bool v6 = target->rfind("ipv6:[::1]:6801", 0) == 0;
  EXPECT_TRUE(v4 || v6) << *target;
  EXPECT_EQ(target->find("localhost"), std::string::npos);
}

}  // namespace
}  // namespace vez::rpc
