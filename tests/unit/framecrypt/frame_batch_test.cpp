// The batch must give exactly the bytes of the one-frame path (OpenSSL), for
// every engine this machine offers, with keys mixed inside one batch.
#include "framecrypt/frame_batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "test_frames.hpp"
#include "vez_test/log_capture.hpp"

namespace vez::framecrypt {
namespace {

using testing::FrameSpec;
using testing::makeFrame;

base::Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  base::Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Frames of every handled shape, from too short to full size, including the
// ones encryptFrame refuses (the batch must refuse them the same way).
std::vector<base::Bytes> frameMix() {
  std::vector<base::Bytes> frames;
  for (std::size_t payload : {0, 1, 8, 15, 16, 17, 31, 32, 100, 1379, 1380, 1386, 1400, 1466})
    frames.push_back(makeFrame({.payloadBytes = payload}));
  frames.push_back(makeFrame({.etherType = 0x05DC, .payloadBytes = 300}));
  frames.push_back(makeFrame({.etherType = 0x05DD, .payloadBytes = 300}));
  frames.push_back(makeFrame({.etherType = 0x86DD, .ipVersion = 6, .payloadBytes = 1000}));
  frames.push_back(makeFrame({.ihlWords = 8, .payloadBytes = 200}));
  frames.push_back(makeFrame({.ihlWords = 0, .payloadBytes = 77}));
  base::Bytes shortHeader = makeFrame({.ihlWords = 15, .payloadBytes = 0});
  shortHeader.resize(60);
  frames.push_back(shortHeader);
  return frames;
}

// Keys the data path meets: random per-peer keys, the other AES sizes, a key
// longer than 32 bytes (cut) and one that is no AES key at all.
std::vector<base::Bytes> keyMix(std::mt19937& rng) {
  return {randomBytes(rng, 32), randomBytes(rng, 32), randomBytes(rng, 32), randomBytes(rng, 16),
          randomBytes(rng, 24), randomBytes(rng, 40), randomBytes(rng, 7)};
}

// The same lines, in any order: the batch logs its padding errors at run().
std::vector<std::string> sortedLines(const testing::LogCapture& log) {
  auto lines = log.lines();
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct Engine {
  const char* name;
  bool forceSerial;
};

class FrameBatchMatches : public ::testing::TestWithParam<Engine> {
 protected:
  std::unique_ptr<cryption::CbcBatch> engine = cryption::CbcBatch::create(GetParam().forceSerial);
};

TEST_P(FrameBatchMatches, EncryptionIsByteIdenticalWithOneFrameAtATime) {
  std::mt19937 rng(14);
  auto frames = frameMix();
  auto keys = keyMix(rng);
  std::vector<FrameCipher> serial, batched;
  for (const auto& k : keys) serial.emplace_back(k), batched.emplace_back(k);

  std::vector<base::Bytes> expected, got(frames.size() * keys.size());
  std::vector<bool> expectedOk, gotOk;
  auto serialLog = std::make_unique<testing::LogCapture>();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (const auto& frame : frames) {
      base::Bytes one;
      expectedOk.push_back(serial[k].encryptFrame(frame, one));
      expected.push_back(one);
    }
  }
  auto expectedLines = sortedLines(*serialLog);
  serialLog.reset();

  testing::LogCapture batchLog;
  FrameBatch batch(*engine);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t f = 0; f < frames.size(); ++f)
      gotOk.push_back(batch.addEncrypt(batched[k], frames[f], got[k * frames.size() + f]));
  }
  batch.run();
  EXPECT_EQ(batch.size(), 0u);
  EXPECT_EQ(sortedLines(batchLog), expectedLines);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(gotOk[i], expectedOk[i]) << "case " << i;
    EXPECT_EQ(got[i], expected[i]) << "case " << i;
  }
}

TEST_P(FrameBatchMatches, DecryptionMatchesWithRightAndWrongKeys) {
  std::mt19937 rng(41);
  auto keys = keyMix(rng);
  std::vector<FrameCipher> ciphers;
  for (const auto& k : keys) ciphers.emplace_back(k);
  // Sealed frames under key 0, then decrypted under each key: the right one
  // gives the frame back, a wrong one (nearly always) nothing.
  std::vector<base::Bytes> sealed;
  for (const auto& frame : frameMix()) {
    base::Bytes s;
    if (ciphers[0].encryptFrame(frame, s)) sealed.push_back(s);
  }
  base::Bytes ragged = sealed.back();
  ragged.pop_back();  // not whole blocks: refused
  sealed.push_back(ragged);

  std::vector<base::Bytes> expected, got(sealed.size() * ciphers.size());
  std::vector<bool> expectedOk, gotOk;
  auto serialLog = std::make_unique<testing::LogCapture>();
  for (const auto& key : keys) {
    FrameCipher reference(key);
    for (const auto& frame : sealed) {
      base::Bytes one;
      expectedOk.push_back(reference.decryptFrame(frame, one));
      expected.push_back(one);
    }
  }
  auto expectedLines = sortedLines(*serialLog);
  serialLog.reset();

  testing::LogCapture batchLog;
  FrameBatch batch(*engine);
  for (std::size_t k = 0; k < ciphers.size(); ++k) {
    for (std::size_t s = 0; s < sealed.size(); ++s)
      gotOk.push_back(batch.addDecrypt(ciphers[k], sealed[s], got[k * sealed.size() + s]));
  }
  batch.run();
  EXPECT_EQ(sortedLines(batchLog), expectedLines);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A padding refusal shows at run(): the frame's out stays empty.
    EXPECT_EQ(gotOk[i] && !got[i].empty(), expectedOk[i]) << "case " << i;
    EXPECT_EQ(got[i], expected[i]) << "case " << i;
  }
}

TEST_P(FrameBatchMatches, FramesAppendedToOneBufferAndAfterExistingBytes) {
  FrameCipher cipher(base::Bytes(32, 0x4E));
  auto frames = frameMix();
  base::Bytes expected = {1, 2, 3}, got = {1, 2, 3};
  FrameBatch batch(*engine);
  for (const auto& f : frames) {
    cipher.encryptFrame(f, expected);
    batch.addEncrypt(cipher, f, got);  // the buffer grows and moves between adds
  }
  batch.run();
  EXPECT_EQ(got, expected);
}

// A random key's cipher is replaced on renewal and dropped on eviction while
// frames under it may wait in the batch: they keep the key they were added
// under, in both directions.
TEST_P(FrameBatchMatches, FramesKeepTheirKeyWhenTheCipherIsReplacedBeforeRun) {
  const base::Bytes keyA(32, 0xA1), keyB(32, 0xB2);
  const base::Bytes frame = makeFrame({.payloadBytes = 100});
  base::Bytes underA, underB;
  ASSERT_TRUE(FrameCipher(keyA).encryptFrame(frame, underA));
  ASSERT_TRUE(FrameCipher(keyB).encryptFrame(frame, underB));

  FrameBatch batch(*engine);
  base::Bytes gotA, gotB, openedA;
  auto cipher = std::make_unique<FrameCipher>(keyA);
  ASSERT_TRUE(batch.addEncrypt(*cipher, frame, gotA));
  ASSERT_TRUE(batch.addDecrypt(*cipher, underA, openedA));
  *cipher = FrameCipher(keyB);  // renewed
  ASSERT_TRUE(batch.addEncrypt(*cipher, frame, gotB));
  cipher.reset();  // evicted
  batch.run();
  EXPECT_EQ(gotA, underA);
  EXPECT_EQ(gotB, underB);
  EXPECT_EQ(openedA, frame);
}

// A frame is delivered only when its last block ends in full PKCS#7 padding
// (1 to 16 bytes, all equal); anything else appends nothing, on every path:
// one frame through OpenSSL, one frame through the engine, and the batch.
TEST_P(FrameBatchMatches, FramesWithoutFullPaddingAreRefusedOnEveryPath) {
  const base::Bytes key(32, 0x3C);
  const base::Bytes clear = makeFrame({.payloadBytes = 0});  // Ethernet and IP headers, 34 bytes
  // Sealed so that the payload decrypts to 32 bytes ending in tail: the
  // padding block encryptAppend adds is cut off again.
  auto sealedWithTail = [&](std::initializer_list<std::uint8_t> tail) {
    base::Bytes plain(32, 0x41);
    std::copy(tail.begin(), tail.end(), plain.end() - static_cast<std::ptrdiff_t>(tail.size()));
    auto aes = cryption::AesCbc::create(key);
    base::Bytes frame = clear;
    EXPECT_TRUE(aes->encryptAppend(plain, frame).ok());
    frame.resize(frame.size() - cryption::kAesBlockSize);
    return frame;
  };
  base::Bytes underOtherKey;
  ASSERT_TRUE(
      FrameCipher(base::Bytes(32, 0x3D)).encryptFrame(makeFrame({.payloadBytes = 100}), underOtherKey));
  struct Case {
    const char* name;
    base::Bytes sealed;
    std::size_t plainBytes;  // 0: refused
  };
  const Case cases[] = {
      {"pad 1", sealedWithTail({1}), 31},
      {"pad 16", sealedWithTail({16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}), 16},
      {"pad 0", sealedWithTail({0}), 0},
      {"pad 17", sealedWithTail({17}), 0},
      {"pad 200", sealedWithTail({200}), 0},
      {"pad 4, one byte differs", sealedWithTail({4, 4, 5, 4}), 0},
      {"pad 16, first byte differs",
       sealedWithTail({0x41, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}), 0},
      {"another key", underOtherKey, 0},
  };
  FrameCipher cipher(key);
  FrameBatch batch(*engine);
  std::vector<base::Bytes> batched(std::size(cases), base::Bytes{1, 2, 3});
  testing::LogCapture log;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    base::Bytes expected = {1, 2, 3};
    if (c.plainBytes != 0) {
      expected.insert(expected.end(), clear.begin(), clear.end());
      expected.insert(expected.end(), c.plainBytes, 0x41);
    }
    base::Bytes one = {1, 2, 3}, oneEngine = {1, 2, 3};
    EXPECT_EQ(cipher.decryptFrame(c.sealed, one), c.plainBytes != 0);
    EXPECT_EQ(one, expected);
    EXPECT_EQ(cipher.decryptFrame(c.sealed, oneEngine, *engine), c.plainBytes != 0);
    EXPECT_EQ(oneEngine, expected);
    batch.addDecrypt(cipher, c.sealed, batched[i]);
  }
  batch.run();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    base::Bytes expected = {1, 2, 3};
    if (cases[i].plainBytes != 0) {
      expected.insert(expected.end(), clear.begin(), clear.end());
      expected.insert(expected.end(), cases[i].plainBytes, 0x41);
    }
    EXPECT_EQ(batched[i], expected) << cases[i].name;
  }
  EXPECT_TRUE(log.lines().empty()) << "refused frames are counted by the node, not logged per frame";
}

INSTANTIATE_TEST_SUITE_P(Engines, FrameBatchMatches,
                         ::testing::Values(Engine{"best", false}, Engine{"openssl", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vez::framecrypt
