#include "net/mac_text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vez::net {
namespace {

TEST(MacText, StackAndStringFormsAgreeOnSixBytes) {
  struct Case {
    std::vector<std::uint8_t> mac;
    const char* text;
  };
  const Case cases[] = {
      {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, "0a:1b:2c:3d:4e:5f"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "00:00:00:00:00:00"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "ff:ff:ff:ff:ff:ff"},
      {{0xff}, "ff"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(macText(c.mac), c.text);
    EXPECT_EQ(MacText(c.mac).view(), c.text);
  }
}

TEST(MacText, AnnouncedAddressesOfAnyLengthKeepEveryByteOnlyTheStackFormStopsAtSix) {
  // A peer may announce a longer address; its table key must keep every byte,
  // while a frame's address is six bytes and never more.
  const std::vector<std::uint8_t> eight{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(macText(eight), "01:02:03:04:05:06:07:08");
  EXPECT_EQ(MacText(eight).view(), "01:02:03:04:05:06");
}

}  // namespace
}  // namespace vez::net
