// Each start-up failure gets a hint that names the fix for its cause.
#include "config/startup_hints.hpp"

#include <gtest/gtest.h>

namespace vez::config {
namespace {

// One failure as the caller sees it. The kind alone does not settle the hint: several rows share a
// kind and differ in the detail text.
struct HintCase {
  const char* name;
  StartupFailure failure;
  const char* detail;
  const char* fix;  // a part of the hint that names what to do
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HintCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }

class StartupHintTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(StartupHintTest, NamesTheFixOnOneLine) {
  // The same address is passed for each case, and the ConfigServerDown row requires the hint to
  // repeat it.
  const std::string hint = startupHint(GetParam().failure, GetParam().detail, "203.0.113.1:6801");
  // Position 0 makes rfind a prefix test. Together with the newline check below, it holds the hint
  // to one line that starts with "hint: ".
  EXPECT_EQ(hint.rfind("hint: ", 0), 0u) << hint;
  EXPECT_NE(hint.find(GetParam().fix), std::string::npos) << hint;
  EXPECT_EQ(hint.find('\n'), std::string::npos);
}

// The status word at the start of the detail separates causes of one kind. For kAddressAllocation,
// PERMISSION_DENIED leads to --allow-groups, RESOURCE_EXHAUSTED to a larger --pool, and
// UNAVAILABLE to a router that does not answer. A refused pulse also leads to --allow-groups,
// though its detail has no status word.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartupHintTest,
    ::testing::Values(HintCase{"ConfigServerDown", StartupFailure::kConfigServer,
                               "UNAVAILABLE: failed to connect", "203.0.113.1:6801 does not answer"},
                      HintCase{"ConfigDocumentMissing", StartupFailure::kConfigServer,
                               "NOT_FOUND: no document office/n7.yaml", "--config-dir"},
                      HintCase{"GroupRefused", StartupFailure::kAddressAllocation,
                               "PERMISSION_DENIED: group 7 is not served", "--allow-groups"},
                      HintCase{"PoolFull", StartupFailure::kAddressAllocation,
                               "RESOURCE_EXHAUSTED: address pool 10.8.0.0/30 of group 7 is full",
                               "larger --pool"},
                      HintCase{"RouterDown", StartupFailure::kAddressAllocation,
                               "UNAVAILABLE: failed to connect", "does not answer address requests"},
                      HintCase{"NoDevice", StartupFailure::kDevice,
                               "open /dev/net/tun: Operation not permitted", "CAP_NET_ADMIN"},
                      HintCase{"PulseRefused", StartupFailure::kPulseRefused,
                               "group 7 is not served by this router", "--allow-groups"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vez::config
