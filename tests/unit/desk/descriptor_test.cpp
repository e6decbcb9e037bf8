#include <fmt/format.h>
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
  // Bytes left never read as no time left.
  EXPECT_EQ(speedTexts(100 * 1'048'576, std::chrono::seconds(1), 1).EstimateTime, "预计 00:00:01 内完成");
  EXPECT_EQ(speedTexts(1'048'576, std::chrono::seconds(1), 1'572'864).EstimateTime, "预计 00:00:02 内完成");
  EXPECT_EQ(speedTexts(1'048'576, std::chrono::seconds(1), 0).EstimateTime, "预计 00:00:00 内完成");
}

// Reports at a steady 2 MiB/s, 256 KiB each, then ten that queued up and
// arrive within a millisecond (a burst): the speed stays near 2 MiB/s
// instead of the burst's 2.5 MiB per millisecond.
TEST(ProgressTextTest, SpeedIsMeasuredOverAWindowNotOverABurst) {
  using namespace std::chrono_literals;
  constexpr std::uint64_t kSlice = 262'144;
  constexpr std::uint32_t kMax = 200 * kSlice;
  SpeedMeter meter;
  base::TimePoint t{};
  meter.restart(t, 0);
  std::uint64_t done = 0;
  std::uint32_t n = 0;
  ProgressInfo record;
  auto report = [&](base::Duration after) {
    t += after;
    done += kSlice;
    record = {static_cast<std::uint32_t>(done), kMax, "f", "", "", ""};
    meter.update(++n, t, done, record);
  };
  for (int i = 0; i < 40; ++i) report(125ms);  // 5 s at 2 MiB/s
  EXPECT_EQ(record.Speed, "2.000 M/s");
  for (int i = 0; i < 10; ++i) report(100us);
  double speed = std::stod(record.Speed);
  EXPECT_GT(speed, 1.5) << record.Speed;
  EXPECT_LT(speed, 6.0) << record.Speed;
  EXPECT_NE(record.EstimateTime, "预计 00:00:00 内完成");

  ProgressInfo end{kMax, kMax, "f", "", "", ""};
  meter.finish(t + 1s, done, end);  // 12.5 MiB in 6.001 s
  EXPECT_EQ(end.TotalTime, "已用时00:00:06");
  EXPECT_EQ(end.Speed, fmt::format("{:.3f} M/s", 12.5 / 6.001));
  EXPECT_EQ(end.EstimateTime, "");
}

}  // namespace
}  // namespace vez::desk
