#include "rpc/config_client.hpp"

#include <gtest/gtest.h>

#include "rpc/report_cipher.hpp"

namespace vez::rpc {
namespace {

TEST(PublicIPListAnswer, SplitAndPreciseCountClamped) {
  struct Case {
    const char* joined;
    int precise;
    std::vector<std::string> ips;
    int expectedPrecise;
  };
  const Case cases[] = {
      {"a,b,c,d", 2, {"a", "b", "c", "d"}, 2},
      {"a,b,c", 5, {"a", "b", "c"}, 3},  // more precise than entries: all precise
      {"a,b", -1, {"a", "b"}, 0},        // negative: none precise
      {"a", 0, {"a"}, 0},
      {"a,,b", 1, {"a", "", "b"}, 1},
  };
  for (const auto& c : cases) {
    auto list = splitPublicIPList(c.joined, c.precise);
    EXPECT_EQ(list.IPs, c.ips) << c.joined;
    EXPECT_EQ(list.PreciseNum, c.expectedPrecise) << c.joined;
  }
}

TEST(PublicIPListAnswer, LongListIsCut) {
  std::string joined;
  for (std::size_t i = 0; i < kMaxPublicIPEntries * 4; ++i) joined += "198.51.100.1,";
  auto list = splitPublicIPList(joined, 100000);
  EXPECT_EQ(list.IPs.size(), kMaxPublicIPEntries);
  EXPECT_EQ(list.PreciseNum, static_cast<int>(kMaxPublicIPEntries));
}

TEST(ReportPublicIPCall, EmptyAddressIsRefusedBeforeAnyCall) {
  // Port 1 on loopback: were anything sent, the error would be a connection error.
  for (auto [a, b] : {std::pair{"", "198.51.100.1"}, std::pair{"198.51.100.1", ""}}) {
    auto result = ReportPublicIP("127.0.0.1:1", a, b);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), "report Public IP，IP地址不能为空");
  }
}

TEST(ReportCipher, RoundTripAndDistinctCiphertexts) {
  auto cipher = encipherReport("203.0.113.7");
  ASSERT_TRUE(cipher);
  EXPECT_EQ(cipher->size(), 16u);
  EXPECT_EQ(*decipherReport(*cipher), "203.0.113.7");
  EXPECT_NE(*encipherReport("203.0.113.8"), *cipher);
}

TEST(ConfigCalls, UnreachableServerIsAnErrorNotAHang) {
  // Nothing listens on loopback port 1; the call fails fast with the gRPC code in the text.
  auto result = GetConfigFromServer("127.0.0.1:1", "default.yaml", "prog", 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message().rfind("UNAVAILABLE", 0), 0u) << result.message();
  EXPECT_FALSE(GetPublicIPList("127.0.0.1:1", "198.51.100.1"));
}

}  // namespace
}  // namespace vez::rpc
