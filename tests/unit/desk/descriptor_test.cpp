#include <gtest/gtest.h>

#include "desk/file_descriptor.hpp"
#include "desk/file_progress.hpp"

namespace vez::desk {
namespace {

SliceDescriptor slice(std::int64_t index, std::int64_t offset, std::int64_t length) {
  return {index, offset, length, std::string(64, 'a')};
}

FileDescriptor offerOf(std::int64_t size, std::vector<SliceDescriptor> slices, std::string name = "a.bin") {
  FileDescriptor d{"/home/u/" + name, name, size, "", "u", "10.26.0.1", {}};
  for (auto& s : slices) d.DataInfo[s.Index] = s;
  return d;
}

TEST(FileDescriptorTest, JsonKeepsKeyOrderAndRoundTrips) {
  FileDescriptor d = offerOf(262'145, {slice(0, 0, 262'144), slice(1, 262'144, 1)});
  std::string text = ToJson(d);
  EXPECT_EQ(text.find("\"FilePath\""), 1u);
  EXPECT_LT(text.find("\"FromIP\""), text.find("\"DataInfo\""));
  EXPECT_NE(text.find("\"1\":{\"Index\":1,\"Offset\":262144,\"Length\":1,\"Hash\""), std::string::npos);
  auto back = JsonToFileDescriptor(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back->DataInfo, d.DataInfo);
  EXPECT_EQ(back->TotalSize(), 262'145);
}

TEST(FileDescriptorTest, DecodingRefusesWhatIsNotADescriptor) {
  for (const char* text : {"", "{", "[1,2]", "{\"FileSize\":\"12\"}", "{\"DataInfo\":{\"x\":{}}}",
                           "{\"DataInfo\":{\"0\":{\"Length\":1.5}}}", "{\"DataInfo\":[]}"}) {
    EXPECT_FALSE(JsonToFileDescriptor(text).ok()) << text;
  }
  EXPECT_FALSE(JsonToSliceDescriptor("{\"Index\":true}").ok());
}

TEST(FileDescriptorTest, CheckOfferAcceptsOnlyContiguousSlicesThatAddUp) {
  struct Case {
    const char* what;
    FileDescriptor d;
    bool ok;
  };
  const std::int64_t S = kSliceBytes;
  Case cases[] = {
      {"empty file", offerOf(0, {}), true},
      {"one full slice", offerOf(S, {slice(0, 0, S)}), true},
      {"full and short", offerOf(S + 1, {slice(0, 0, S), slice(1, S, 1)}), true},
      {"gap between slices", offerOf(S + 1, {slice(0, 0, S), slice(1, S + 5, 1)}), false},
      {"slices sum above FileSize", offerOf(10, {slice(0, 0, 11)}), false},
      {"slices sum below FileSize", offerOf(S * 2, {slice(0, 0, S)}), false},
      {"slice longer than 256 KiB", offerOf(S + 1, {slice(0, 0, S + 1)}), false},
      {"missing slice number", offerOf(2, {slice(0, 0, 1), slice(2, 1, 1)}), false},
      {"4 GiB", offerOf(kMaxFileBytes, {}), false},
      {"negative size", offerOf(-1, {}), false},
      {"parent directory as name", offerOf(0, {}, ".."), false},
  };
  for (const auto& c : cases) EXPECT_EQ(checkOffer(c.d).ok(), c.ok) << c.what;
  FileDescriptor badHash = offerOf(1, {slice(0, 0, 1)});
  badHash.DataInfo[0].Hash = "ABC";
  EXPECT_FALSE(checkOffer(badHash).ok());
}

TEST(FileDescriptorTest, NamesAndSizeTexts) {
  EXPECT_EQ(lastPathElement("/etc/passwd"), "passwd");
  EXPECT_EQ(lastPathElement("..\\..\\x.txt"), "x.txt");
  EXPECT_EQ(lastPathElement("plain"), "plain");
  struct {
    std::int64_t size;
    const char* text;
  } sizes[] = {{0, "0"}, {1000, "1000"}, {1536, "1.5K"}, {5'242'880, "5.0M"}, {1'073'741'824, "1.0G"}};
  for (auto s : sizes) EXPECT_EQ(fileSizeText(s.size), s.text) << s.size;
  EXPECT_EQ(HashSM3(base::asBytes("abc")),
            "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
}

TEST(ProgressTextTest, DurationSpeedAndRemainingTime) {
  EXPECT_EQ(fmtDuration(0), "00:00:00");
  EXPECT_EQ(fmtDuration(3725.9), "01:02:05");
  EXPECT_EQ(fmtDuration(400'000), "111:06:40");
  auto texts = speedTexts(2 * 1'048'576, std::chrono::seconds(2), 10 * 1'048'576);
  EXPECT_EQ(texts.Speed, "1.000 M/s");
  EXPECT_EQ(texts.EstimateTime, "预计 00:00:10 内完成");
  for (auto zero : {speedTexts(0, std::chrono::seconds(1), 5), speedTexts(100, base::Duration::zero(), 5)}) {
    EXPECT_EQ(zero.Speed, "0.000 M/s");
    EXPECT_EQ(zero.EstimateTime, "预计 --:--:-- 内完成");
  }
}

}  // namespace
}  // namespace vez::desk
