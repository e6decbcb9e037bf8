/*
 * Checks where a received file is stored and how the node's address text is read. receiveTarget
 * gets the folder and the offer, compares what already lies under the offered name with the
 * offer's slice hashes, and either returns that path to resume it or moves on to the next
 * numberedName. The helpers below build the sender's side, bytes and matching descriptor, so each
 * case only has to state what the folder holds. parseVirtualAddress is tested on its own at the
 * end.
 */
#include "desk/receive_target.hpp"

#include <gtest/gtest.h>

#include "desk/node_address.hpp"
#include "desk_fakes.hpp"

namespace vez::desk {
namespace {

// The seed shifts all bytes alike, so seeds 1 and 99 differ at every position. The i >> 9 term
// breaks the 256-byte repeat: with seed 1, byte 0 is 1 and byte 512 is 2.
base::Bytes pattern(std::size_t size, std::uint8_t seed) {
  base::Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
  return out;
}

// Cuts the data as an offer does: full slices, then the rest. 2 * kSliceBytes + 100 bytes give
// three entries, the last at offset 2 * kSliceBytes with length 100. Empty data gives none.
FileDescriptor describe(const base::Bytes& data) {
  FileDescriptor d;
  d.FilePath = "/home/a/f.bin";
  d.FileName = "f.bin";
  d.FileSize = static_cast<std::int64_t>(data.size());
  for (std::int64_t off = 0, i = 0; off < d.FileSize; off += kSliceBytes, ++i) {
    auto len = std::min<std::int64_t>(kSliceBytes, d.FileSize - off);
    d.DataInfo[i] = {i, off, len, HashSM3({data.data() + off, static_cast<std::size_t>(len)})};
  }
  return d;
}

// The number goes before the last dot. A dot in first place starts a hidden name and not an
// extension, so .profile gets its number at the end.
TEST(NumberedName, KeepsTheExtension) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"a.txt", "a (2).txt"},
               {"archive.tar.gz", "archive.tar (2).gz"},
               {"a", "a (2)"},
               {".profile", ".profile (2)"},
               {"a.", "a (2)."}};
  for (const auto& c : cases) EXPECT_EQ(numberedName(c.name, 2), c.expected) << c.name;
}

// An offer of 2 slices and 100 bytes into a folder where the name may be taken.
TEST(ReceiveTarget, ResumesItsOwnFileAndNeverTakesAnothers) {
  const base::Bytes offered = pattern(2 * kSliceBytes + 100, 1);
  const FileDescriptor offer = describe(offered);
  // keep must not exceed size, since the copy does not grow the buffer.
  auto part = [&](std::int64_t keep, std::int64_t size) {  // first keep bytes received, zeros after
    base::Bytes b(static_cast<std::size_t>(size), 0);
    std::copy(offered.begin(), offered.begin() + keep, b.begin());
    return b;
  };
  // Same size as the offer, so it can be told apart by content alone.
  base::Bytes other = pattern(offered.size(), 99);
  base::Bytes longer = offered;
  longer.push_back(1);
  base::Bytes lastOnly(offered.size(), 0);  // slices arrive out of order
  std::copy(offered.end() - 100, offered.end(), lastOnly.end() - 100);

  // The cases pin one rule: a slice may hold the offered bytes or still be zeros, but any other
  // content, or a file longer than the offer, makes it someone else's.
  struct Case {
    const char* what;
    std::map<std::string, base::Bytes> inbox;
    const char* expected;
  } cases[] = {
      {"nothing there", {}, "in/f.bin"},
      {"an empty file", {{"in/f.bin", {}}}, "in/f.bin"},
      {"the first slice received, file cut there",
       {{"in/f.bin", part(kSliceBytes, kSliceBytes)}},
       "in/f.bin"},
      {"the first slice received, zeros after",
       {{"in/f.bin", part(kSliceBytes, offered.size())}},
       "in/f.bin"},
      {"only the last slice received", {{"in/f.bin", lastOnly}}, "in/f.bin"},
      {"the whole file already", {{"in/f.bin", offered}}, "in/f.bin"},
      {"another file of that name", {{"in/f.bin", other}}, "in/f (1).bin"},
      {"a file that starts alike but goes on", {{"in/f.bin", longer}}, "in/f (1).bin"},
      {"a slice of it changed",
       {{"in/f.bin",
         [&] {
           // One flipped bit in the second slice is enough, although the other two still match.
           auto b = offered;
           b[kSliceBytes + 5] ^= 1;
           return b;
         }()}},
       "in/f (1).bin"},
      {"the numbered one taken too", {{"in/f.bin", other}, {"in/f (1).bin", longer}}, "in/f (2).bin"},
      {"the numbered one is a part of it",
       {{"in/f.bin", other}, {"in/f (1).bin", part(kSliceBytes, kSliceBytes)}},
       "in/f (1).bin"},
  };
  for (const auto& c : cases) {
    testing::MemoryFileAccess files;
    for (const auto& [path, data] : c.inbox) files.files[path].data = data;
    auto target = receiveTarget(files, "in", offer);
    ASSERT_TRUE(target.ok()) << c.what;
    EXPECT_EQ(*target, c.expected) << c.what;
    // Choosing a name must leave the files as they were, including those that were passed over.
    for (const auto& [path, data] : c.inbox)
      EXPECT_EQ(files.files[path].data, data) << c.what << ": " << path;
  }
}

TEST(ReceiveTarget, GivesUpWhenEveryNameIsTaken) {
  const FileDescriptor offer = describe(pattern(10, 1));
  testing::MemoryFileAccess files;
  files.files["in/f.bin"].data = pattern(10, 2);
  // The plain name counts as one of the kMaxReceiveNames, so the numbers run from 1 to
  // kMaxReceiveNames - 1. One file fewer would leave a free name.
  for (int n = 1; n < kMaxReceiveNames; ++n)
    files.files["in/" + numberedName("f.bin", n)].data = pattern(10, 2);
  EXPECT_FALSE(receiveTarget(files, "in", offer).ok());
}

TEST(VirtualAddressText, OnlyAUnicastAddressWithItsPrefix) {
  // A line break at the end is accepted; other text after the prefix is not, as the last bad entry
  // shows.
  auto ok = parseVirtualAddress("10.8.0.7/24\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->listenAddress(6238), "10.8.0.7:6238");
  EXPECT_TRUE(ok->holds("10.8.0.200"));
  EXPECT_FALSE(ok->holds("10.8.1.2"));
  EXPECT_FALSE(ok->holds("192.0.2.1"));
  EXPECT_FALSE(ok->holds(""));
  for (const char* bad : {"", "10.8.0.7", "0.0.0.0/24", "0.0.0.0/0", "224.0.0.1/8", "10.8.0.7/0",
                          "10.8.0.7/33", "fd00::1/64", "10.8.0.7/24 junk"}) {
    EXPECT_FALSE(parseVirtualAddress(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vez::desk
