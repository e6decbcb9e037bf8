/*
 * Checks how a group name turns into the two values derived from it: a 64-bit identifier by
 * CityHash64 and a 32-byte key by double SHA-256. The hash is first compared with a file of
 * reference vectors, then used as the yardstick for groupIdentifier. The last test covers the step
 * before both, where option, static key and suffix are combined into the prepared and the full
 * name.
 */
#include "config/group.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace vez::config {
namespace {

// Reads two digits at a time, so "4f10" gives the bytes 0x4f and 0x10. A single digit left at the
// end is dropped, and std::stoul throws if a pair does not start with a hex digit.
base::Bytes fromHex(const std::string& hex) {
  base::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Every reference vector: the empty input, lengths 1..130 of a byte pattern
// (all code paths of the hash), and a few group names.
TEST(CityHash64, MatchesEveryReferenceVector) {
  std::ifstream in(VEZ_CITYHASH_VECTORS);
  ASSERT_TRUE(in) << "cannot open " << VEZ_CITYHASH_VECTORS;
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    base::Bytes input = fromHex(line.substr(0, tab));
    // Sixteen digits and the closing zero. The %016llx format keeps leading zeros, without which a
    // small hash would differ from the text in the file.
    char got[17];
    std::snprintf(got, sizeof got, "%016llx", static_cast<unsigned long long>(cityHash64(input)));
    EXPECT_EQ(got, line.substr(tab + 1)) << "input length " << input.size();
    ++checked;
  }
  // Guards against a file that is cut short, which would otherwise pass: one empty input, 130
  // pattern lengths and five names make 136.
  EXPECT_EQ(checked, 136);
}

struct IdCase {
  const char* fullGroup;
  const char* sameAs;  // reduces to this text
};

// Blanks are dropped as well as tabs and non-ASCII characters, so "a b" and "ab" get the same
// identifier, and a name written wholly in Chinese gets that of the empty text.
TEST(GroupIdentifier, IgnoresEverythingOutsidePrintableAscii) {
  const IdCase cases[] = {
      {"中文组", ""}, {"", ""}, {" 中 A1 文\t", "A1"}, {"home-w1", "home-w1"}, {"a b", "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(groupIdentifier(c.fullGroup), cityHash64(base::asBytes(c.sameAs))) << c.fullGroup;
  }
  // Literal values, because the loop above uses cityHash64 on both sides and would not notice a
  // change in the hash itself.
  EXPECT_EQ(groupIdentifier("中文组"), 0x9ae16a3b2f90404fULL);
  EXPECT_EQ(groupIdentifier("A1"), 0x4bfd1efcca71226aULL);
}

TEST(NetworkKey, IsDoubleSha256OfGroupAndBuildSalt) {
  // Computed independently: sha256(sha256(group + salt)) with the default salt.
  EXPECT_EQ(base::toHex(base::asBytes(networkKey("default_group"))),
            "80fa09ff83e6a3b2870c53cfb7f0b0c2ee1174dd57e973b28f20389fb8ddf599");
  EXPECT_EQ(base::toHex(base::asBytes(networkKey("home"))),
            "25a828e40dcd4818f4a88ea3fd80f00c2e39b9609bb8f82fb66af90d1859ff9c");
  // The salt is part of the hashed text, so the same group under another salt has another key.
  EXPECT_EQ(networkKey("x", "salt-a").size(), 32u);
  EXPECT_NE(networkKey("x", "salt-a"), networkKey("x", "salt-b"));
}

// A static key replaces the option, and a blank option falls back to default_group. Trimming
// removes spaces but keeps tabs, as the "\thome\t" row shows. The suffix is trimmed too and joins
// the full name alone: "home" with " -w1 " is prepared as "home" and becomes "home-w1".
TEST(GroupNames, PreparedAndFull) {
  struct Case {
    const char* option;
    const char* staticKey;
    const char* suffix;
    const char* prepared;
    const char* full;
  } cases[] = {
      {"", "", "", "default_group", "default_group"}, {"  home  ", "", "", "home", "home"},
      {"\thome\t", "", "", "\thome\t", "\thome\t"},   {"   ", "", "", "default_group", "default_group"},
      {"home", " secret ", "", "secret", "secret"},   {"home", "", " -w1 ", "home", "home-w1"},
  };
  for (const auto& c : cases) {
    std::string prepared = preparedGroup(c.option, c.staticKey);
    EXPECT_EQ(prepared, c.prepared) << "option [" << c.option << "]";
    EXPECT_EQ(fullGroup(prepared, c.suffix), c.full) << "option [" << c.option << "]";
  }
}

}  // namespace
}  // namespace vez::config
