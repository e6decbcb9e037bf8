// Key texts, the version prefix and the NAT type names.
#include <gtest/gtest.h>

#include "base/byte_writer.hpp"
#include "hex.hpp"
#include "wire/key_text.hpp"
#include "wire/nat_type.hpp"
#include "wire/version.hpp"

namespace vez::wire {
namespace {

using testing::hex;

// The group is printed as unsigned, so all 64 bits set gives 18446744073709551615 and not -1,
// while the channel keeps its sign. An empty first part leaves the leading "@" in place.
TEST(KeyText, GroupUnsignedChannelSigned) {
  EXPECT_EQ(keyText("0a:1b:2c:3d:4e:5f", 18446744073709551615ULL, -3),
            "0a:1b:2c:3d:4e:5f@18446744073709551615@-3");
  EXPECT_EQ(keyText("", 0, 0), "@0@0");
}

TEST(Version, WriteThenReadAndShortForms) {
  base::Bytes out;
  base::ByteWriter w(out);
  WriteVersion(w, -7);
  // In two's complement, low byte first, -7 is f9ffffff.
  EXPECT_EQ(out, hex("76657273696f6e f9ffffff"));

  struct Case {
    const char* bytes;
    std::int32_t version;
    // How far the reader has moved. Input that does not start with the magic leaves it at 0, so
    // the same bytes can still be read as a record without a prefix.
    std::size_t consumed;
  } cases[] = {
      {"76657273696f6e 02000000 ff", 2, 11},
      {"76657273696f6e 0100", 0, 9},  // cut version word: 0, rest used up
      {"76657273696f6e", 0, 7},
      {"766572", 0, 0},                   // shorter than the magic
      {"76657273696f6f 02000000", 0, 0},  // not the magic
  };
  for (const auto& c : cases) {
    const base::Bytes bytes = hex(c.bytes);
    base::ByteReader in(bytes);
    EXPECT_EQ(ReadVersion(in), c.version) << c.bytes;
    EXPECT_EQ(in.position(), c.consumed) << c.bytes;
  }
}

// Codes 0 to 8 have names of their own; 9 and -1, on either side of them, both give the fallback
// texts.
TEST(NatTypeNames, TableAndUnknown) {
  struct Case {
    std::int32_t value;
    std::string_view english;
    std::string_view chinese;
  } cases[] = {
      {0, "Test failed", "NAT检测失败"},
      {1, "Unexpected response from the STUN server", "非预期NAT结果"},
      {2, "Not behind a NAT", "无NAT绑定"},
      {3, "UDP is blocked", "UDP被封锁"},
      {4, "Full cone NAT", "完全锥形"},
      {5, "Symmetric NAT", "对称型"},
      {6, "Restricted NAT", "IP限制型"},
      {7, "Port restricted NAT", "端口限制型"},
      {8, "Symmetric UDP firewall", "对称型UDP防火墙"},
      {9, "Unknown", "未知NAT"},
      {-1, "Unknown", "未知NAT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(static_cast<NATType>(c.value)), c.english) << c.value;
    EXPECT_EQ(StringCn(static_cast<NATType>(c.value)), c.chinese) << c.value;
  }
  // The initial value reads as symmetric, not as unknown.
  EXPECT_EQ(String(kInitialNatType), "Symmetric NAT");
  EXPECT_EQ(StringCn(kInitialNatType), "对称型");
}

}  // namespace
}  // namespace vez::wire
