#include "cryption/base64.hpp"

#include <gtest/gtest.h>

namespace vez::cryption {
namespace {

TEST(Base64, Rfc4648VectorsRoundTrip) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(base::asBytes(plain)), encoded);
    auto back = Base64Decode(encoded);
    ASSERT_TRUE(back.ok()) << encoded;
    EXPECT_EQ(base::toString(*back), plain);
  }
}

TEST(Base64, AllByteValuesRoundTripAndLineBreaksAreIgnored) {
  base::Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string text = Base64Encode(all);
  EXPECT_EQ(*Base64Decode(text), all);
  std::string wrapped;
  for (std::size_t i = 0; i < text.size(); i += 64) wrapped += text.substr(i, 64) + "\r\n";
  EXPECT_EQ(*Base64Decode(wrapped), all);
}

TEST(Base64, MalformedTextIsRejected) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm=v", "=Zm9", "Zm9 v"}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vez::cryption
