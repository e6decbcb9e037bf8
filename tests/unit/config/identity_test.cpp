/*
 * Checks that a node's identity is made once, stored as YAML, and read back unchanged on later
 * starts. In-memory files and a scripted random source make the generated values predictable. The
 * other tests cover fields written by an operator and a file that does not parse.
 */
#include "config/identity.hpp"

#include <gtest/gtest.h>

#include "vez_test/memory_files.hpp"
#include "vez_test/scripted_random.hpp"

namespace vez::config {
namespace {

TEST(Identity, CreatedOnceThenReadBack) {
  testing::MemoryFiles files;
  testing::ScriptedRandom random;
  auto first = loadOrCreateIdentity(files, random, "/c/identity.yaml");
  ASSERT_TRUE(first) << first.message();
  // The random bytes count up from 0, so these values fix the order of the draws: sixteen bytes
  // for the ID, then eight for the number, highest byte first. Swapping the draws would break both
  // lines.
  EXPECT_EQ(first->ProgramID, "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(first->RandomNUM, 0x1011121314151617ULL);
  EXPECT_EQ(files.files().at("/c/identity.yaml").mode, kIdentityFileMode);

  // The random source has moved on since the first call, so equal values show that they came from
  // the file.
  auto again = loadOrCreateIdentity(files, random, "/c/identity.yaml");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ProgramID, first->ProgramID);
  EXPECT_EQ(again->RandomNUM, first->RandomNUM);
}

// The number is the largest unsigned 64-bit value and would not fit a signed parse. The quoted key
// keeps its blanks here, as trimming is left to preparedGroup.
TEST(Identity, OperatorFieldsAreRead) {
  testing::MemoryFiles files;
  testing::ScriptedRandom random;
  (void)files.write(
      "/c/identity.yaml",
      base::asBytes("program_id: abc\nidentity_number: 18446744073709551615\nprogram_type: -2\n"
                    "static_key: ' key '\nfixed_virtual_ip: 10.8.0.9/24\nwork_group_suffix: -w1\n"),
      0600);
  auto id = loadOrCreateIdentity(files, random, "/c/identity.yaml");
  ASSERT_TRUE(id) << id.message();
  EXPECT_EQ(id->ProgramID, "abc");
  EXPECT_EQ(id->RandomNUM, 18446744073709551615ULL);
  EXPECT_EQ(id->ProgramType, -2);
  EXPECT_EQ(id->StaticKey, " key ");
  EXPECT_EQ(id->FixedVirtualIP, "10.8.0.9/24");
  EXPECT_EQ(id->WorkGroupSuffix, "-w1");
}

// Bad YAML must not be treated like a missing file: writing a new identity over it would lose what
// the operator had put there.
TEST(Identity, BrokenFileIsAnErrorAndKept) {
  testing::MemoryFiles files;
  testing::ScriptedRandom random;
  (void)files.write("/c/identity.yaml", base::asBytes("program_id: [unclosed\n"), 0600);
  EXPECT_FALSE(loadOrCreateIdentity(files, random, "/c/identity.yaml"));
  EXPECT_EQ(files.text("/c/identity.yaml"), "program_id: [unclosed\n");
}

}  // namespace
}  // namespace vez::config
