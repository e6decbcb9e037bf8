#include "keys/key_choice.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "framecrypt/test_frames.hpp"
#include "test_keys.hpp"
#include "vez_test/fake_clock.hpp"
#include "vez_test/log_capture.hpp"
#include "vez_test/scripted_random.hpp"

namespace vez::keys {
namespace {

using testing::makeFrame;
using testing::nodeKeyPair;

constexpr const char* kPeerIP = "10.0.0.9";
const base::Bytes kNetworkKey(32, 0x4E);

// A key pair's public key, padded behind its footer to padTo bytes (the
// marker test and the parser ignore what follows the first block).
base::Bytes publicKeyOf(int pair, std::size_t padTo) {
  base::Bytes pem = nodeKeyPair(pair).publicPem;
  if (pem.size() < padTo) pem.resize(padTo, '\n');
  return pem;
}

// Node A sends to node B (key pair 0), whose channel 3 receives.
class KeyChoice : public ::testing::Test {
 protected:
  SendDecision send(const SendTarget& target, int level, const base::Bytes& frame) {
    payload.clear();
    auto d = encryptForPeer(target, level, sendkey, senderNetwork, draw, frame, payload);
    cipherkey.assign(d.Cipherkey.begin(), d.Cipherkey.end());
    return d;
  }
  ReceiveDecision receive(base::ByteView key, base::ByteView data) {
    opened.clear();
    return decryptFromPeer(receiver, budget, key, data, opened);
  }
  SendTarget peer(bool fresh = true) { return {fresh, kPeerIP, nodeKeyPair(0).publicPem, true}; }

  RandomKey sendkey;
  framecrypt::FrameCipher senderNetwork{kNetworkKey};
  testing::ScriptedRandom draw;
  base::Bytes payload, cipherkey, opened;

  RandomKey bufferKey;
  framecrypt::FrameCipher receiverNetwork{kNetworkKey};
  cryption::RsaKey privateKey = cryption::RsaKey::parse(nodeKeyPair(0).privatePem);
  ReceiverKeys receiver{3, bufferKey, privateKey, nodeKeyPair(0).publicPem, receiverNetwork};
  testing::FakeClock clock;
  base::SourceRateLimiter keyOps{8, 1000, std::chrono::seconds(1)};
  base::TokenBucket nodeKeyOps{1000, std::chrono::seconds(1)};
  ReceiveBudget budget{keyOps, nodeKeyOps, "203.0.113.9", clock.now(), true};
  base::Bytes frame = makeFrame({.payloadBytes = 300, .lastSourceByte = 5});
};

struct ChoiceCase {
  const char* name;
  bool fresh;
  int pair;  // -1: no public key in the record
  std::size_t publicKeyBytes;
  bool enableAsymmetric;
  int level;
  bool drop;
  bool randomKey;
};

TEST_F(KeyChoice, SenderPicksTheKeyFromTheRecordAndTheLevel) {
  const ChoiceCase cases[] = {
      {"stale peer: network key", false, 0, 0, true, 1, false, false},
      {"stale peer without key at level 1 still travels", false, -1, 0, true, 1, false, false},
      {"fresh, no key, level 1: dropped", true, -1, 0, true, 1, true, false},
      {"fresh, no key, level 0: network key", true, -1, 0, true, 0, false, false},
      {"300-byte key: network key", true, 2, 300, true, 0, false, false},
      {"301-byte key: random key", true, 2, 301, true, 0, false, true},
      {"asymmetric off: network key", true, 0, 0, false, 0, false, false},
      {"node key: random key", true, 0, 0, true, 1, false, true},
  };
  ASSERT_LT(nodeKeyPair(2).publicPem.size(), 300u);
  for (const auto& c : cases) {
    sendkey.Clear();
    bufferKey.Clear();
    base::Bytes pem = c.pair < 0 ? base::Bytes{} : publicKeyOf(c.pair, c.publicKeyBytes);
    if (c.pair >= 0) privateKey = cryption::RsaKey::parse(nodeKeyPair(c.pair).privatePem);
    SendTarget target{c.fresh, kPeerIP, pem, c.enableAsymmetric};
    auto d = send(target, c.level, frame);
    EXPECT_EQ(d.drop, c.drop) << c.name;
    if (c.drop) {
      EXPECT_TRUE(payload.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(!cipherkey.empty(), c.randomKey) << c.name;
    auto r = receive(cipherkey, payload);
    ASSERT_EQ(r.verdict, ReceiveVerdict::Deliver) << c.name;
    EXPECT_EQ(opened, frame) << c.name;
  }
}

TEST_F(KeyChoice, CipherkeyRepeatsUntilTheRenewalDrawAndTheReceiverDecryptsItOnce) {
  base::Logger::instance().setDebug(true);
  testing::LogCapture log;
  send(peer(), 0, frame);
  auto first = cipherkey;
  ASSERT_EQ(first.size(), 210u);
  ASSERT_EQ(receive(first, payload).verdict, ReceiveVerdict::Deliver);
  send(peer(), 0, frame);
  EXPECT_EQ(cipherkey, first);
  ASSERT_EQ(receive(cipherkey, payload).verdict, ReceiveVerdict::Deliver);
  EXPECT_EQ(opened, frame);
  base::Logger::instance().setDebug(false);
  int rsaDecryptions = 0;
  for (const auto& line : log.lines())
    rsaDecryptions += line.find("need asymmetric decrypt") != std::string::npos;
  EXPECT_EQ(rsaDecryptions, 1);
  EXPECT_EQ(log.lines().back(), "chan id: 3 AesDecrypt sucessed.");

  draw.script({0, 0, 0, 0, 0, 0, 0, 25});  // the 1-in-10 000 draw
  send(peer(), 0, frame);
  EXPECT_NE(cipherkey, first);
  ASSERT_EQ(receive(cipherkey, payload).verdict, ReceiveVerdict::Deliver);
  EXPECT_EQ(opened, frame);
  EXPECT_EQ(*bufferKey.RandomCipher("10.0.0.5"), cipherkey);
}

TEST_F(KeyChoice, NewKeysBeyondTheSendersBudgetAreDroppedUnreadAndTriedAgainLater) {
  base::SourceRateLimiter tight{8, 2, std::chrono::seconds(1)};
  ReceiveBudget limited{tight, nodeKeyOps, "203.0.113.9", clock.now()};
  // Ever new keys from one sender: two private-key decryptions, then none.
  std::vector<ReceiveVerdict> verdicts;
  base::Bytes lastKey;
  for (int i = 0; i < 5; ++i) {
    sendkey.Clear();
    send(peer(), 0, frame);
    lastKey = cipherkey;
    opened.clear();
    verdicts.push_back(decryptFromPeer(receiver, limited, cipherkey, payload, opened).verdict);
  }
  EXPECT_EQ(verdicts, (std::vector<ReceiveVerdict>{ReceiveVerdict::Deliver, ReceiveVerdict::Deliver,
                                                   ReceiveVerdict::KeyBudget, ReceiveVerdict::KeyBudget,
                                                   ReceiveVerdict::KeyBudget}));
  EXPECT_TRUE(opened.empty());
  // Not a reason to forget the peer: the same key goes through once the
  // budget refilled.
  clock.advance(std::chrono::seconds(1));
  limited.now = clock.now();
  EXPECT_EQ(decryptFromPeer(receiver, limited, lastKey, payload, opened).verdict, ReceiveVerdict::Deliver);
  EXPECT_EQ(opened, frame);
  // The sender's budget is spent again; another sender has its own.
  sendkey.Clear();
  send(peer(), 0, frame);
  opened.clear();
  EXPECT_EQ(decryptFromPeer(receiver, limited, cipherkey, payload, opened).verdict,
            ReceiveVerdict::KeyBudget);
  ReceiveBudget other{tight, nodeKeyOps, "198.51.100.7", clock.now()};
  EXPECT_EQ(decryptFromPeer(receiver, other, cipherkey, payload, opened).verdict, ReceiveVerdict::Deliver);
}

// A busy link renews its key more often than a time budget refills (one
// frame in 10 000 at tens of thousands of frames a second): frames under a
// random key earn the sender its next decryptions, while a sender that sends
// a new key with every frame earns nothing beyond the burst.
TEST_F(KeyChoice, FramesEarnRenewalsWhileAFloodOfNewKeysStaysRefused) {
  base::SourceRateLimiter earned{8, 2, std::chrono::hours(1), 10};
  ReceiveBudget busy{earned, nodeKeyOps, "203.0.113.9", clock.now()};
  int delivered = 0;
  for (int renewal = 0; renewal < 8; ++renewal) {
    sendkey.Clear();  // a renewal: the next frame announces a new key
    for (int i = 0; i < 20; ++i) {
      send(peer(), 0, frame);
      opened.clear();
      delivered +=
          decryptFromPeer(receiver, busy, cipherkey, payload, opened).verdict == ReceiveVerdict::Deliver;
    }
  }
  EXPECT_EQ(delivered, 8 * 20) << "every renewal of the busy link was decrypted";

  ReceiveBudget flood{earned, nodeKeyOps, "198.51.100.7", clock.now()};
  std::vector<ReceiveVerdict> verdicts;
  for (int i = 0; i < 30; ++i) {
    sendkey.Clear();
    send(peer(), 0, frame);
    opened.clear();
    verdicts.push_back(decryptFromPeer(receiver, flood, cipherkey, payload, opened).verdict);
  }
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), ReceiveVerdict::Deliver), 2);
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), ReceiveVerdict::KeyBudget), 28);
}

TEST_F(KeyChoice, UnreadableCipherkeyNamesTheSenderForRemoval) {
  send(peer(), 0, frame);
  base::Bytes wrongKey = cipherkey;
  wrongKey[100] ^= 0xFF;
  base::Bytes tooLong = cipherkey;
  tooLong.insert(tooLong.end(), cipherkey.begin(), cipherkey.end());
  for (const auto& bad : {wrongKey, tooLong, base::Bytes(5, 1)}) {
    auto r = receive(bad, payload);
    EXPECT_EQ(r.verdict, ReceiveVerdict::RemovePeer);
    ASSERT_TRUE(r.sourceMac);
    EXPECT_EQ(*r.sourceMac, (std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0, 5}));
    EXPECT_EQ(r.sourceIP, "10.0.0.5");
    EXPECT_TRUE(opened.empty());
  }
  // What no key can open costs no private-key work and names nobody.
  auto shortOne = receive(wrongKey, base::Bytes(11, 0));
  EXPECT_EQ(shortOne.verdict, ReceiveVerdict::Drop);
  EXPECT_FALSE(shortOne.privateKeyOp);
  EXPECT_EQ(bufferKey.size(), 0u);
}

// Many senders, each within its own budget, still share the node's: new keys
// beyond it are refused unread (and tried again later), whoever sends them.
TEST_F(KeyChoice, ANodeWideBudgetBoundsNewKeysFromManySenders) {
  base::SourceRateLimiter perSender{64, 16, std::chrono::seconds(1)};
  base::TokenBucket nodeWide{4, std::chrono::seconds(1)};
  auto newKeyFrom = [&](int n) {
    sendkey.Clear();
    send(peer(), 0, frame);
    const std::string sender = "198.51.100." + std::to_string(n);
    ReceiveBudget b{perSender, nodeWide, sender, clock.now()};
    opened.clear();
    return decryptFromPeer(receiver, b, cipherkey, payload, opened).verdict;
  };
  std::vector<ReceiveVerdict> verdicts;
  for (int n = 1; n <= 20; ++n) verdicts.push_back(newKeyFrom(n));
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), ReceiveVerdict::Deliver), 4);
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), ReceiveVerdict::KeyBudget), 16);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(newKeyFrom(21), ReceiveVerdict::Deliver);
  EXPECT_EQ(newKeyFrom(22), ReceiveVerdict::KeyBudget);
}

// With implicit rejection a Cipherkey that is not for this node decrypts to
// some key all the same; the frame then does not open. That is a failed key
// (the caller may forget the peer), never a delivery, and the pair cached for
// the source stays: a forged Cipherkey cannot push out the peer's real key.
TEST_F(KeyChoice, ACipherkeyThatOpensToAnotherKeyFailsAndLeavesTheCachedPair) {
  // Fixed keys: whether garbage happens to end in valid padding must not
  // depend on the run.
  const base::Bytes keyA(32, 0xA5), keyB(32, 0xB6);
  auto sealedForThisNode = [](const base::Bytes& key) {
    return *cryption::RsaEncrypt(key, nodeKeyPair(0).publicPem);
  };
  base::Bytes sealed;
  ASSERT_TRUE(framecrypt::FrameCipher(keyA).encryptFrame(frame, sealed));
  const base::Bytes good = sealedForThisNode(keyA);
  ASSERT_EQ(receive(good, sealed).verdict, ReceiveVerdict::Deliver);
  auto r = receive(sealedForThisNode(keyB), sealed);
  EXPECT_EQ(r.verdict, ReceiveVerdict::RemovePeer);
  ASSERT_TRUE(r.sourceMac);
  EXPECT_EQ(*r.sourceMac, (std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0, 5}));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(*bufferKey.RandomCipher("10.0.0.5"), good);
}

TEST_F(KeyChoice, ShortOrUnhandledFramesAreSentEmptyAndDroppedOnArrival) {
  base::Bytes noType = makeFrame({});
  noType.resize(13);
  for (const auto& f : {noType, makeFrame({.etherType = 0x05DD})}) {
    auto d = send(peer(false), 0, f);
    EXPECT_FALSE(d.drop);
    EXPECT_TRUE(payload.empty());
    EXPECT_EQ(receive({}, f).verdict, ReceiveVerdict::Drop);
  }
  EXPECT_EQ(receive({}, makeFrame({.payloadBytes = 46})).verdict, ReceiveVerdict::Drop);  // partial block
}

TEST_F(KeyChoice, SmallPacketsAreCarried) {
  auto tiny = makeFrame({.payloadBytes = 8});  // 42 bytes: a 28-byte ICMP echo or tail fragment
  send(peer(false), 0, tiny);
  ASSERT_FALSE(payload.empty());
  ASSERT_EQ(receive({}, payload).verdict, ReceiveVerdict::Deliver);
  EXPECT_EQ(opened, tiny);
}

TEST_F(KeyChoice, DecryptionThroughTheBatchEngineGivesWhatTheFrameCipherGives) {
  auto engine = cryption::CbcBatch::create();
  auto both = [&](base::ByteView key, base::ByteView data) {
    receiver.engine = nullptr;
    auto plain = receive(key, data);
    base::Bytes expected = opened;
    receiver.engine = engine.get();
    auto batched = receive(key, data);
    receiver.engine = nullptr;
    EXPECT_EQ(batched.verdict, plain.verdict);
    EXPECT_EQ(opened, expected);
    return plain.verdict;
  };
  for (std::size_t bytes : {8u, 15u, 16u, 300u, 1400u}) {
    SCOPED_TRACE(bytes);
    auto f = makeFrame({.payloadBytes = bytes, .lastSourceByte = 5});
    for (bool randomKey : {false, true}) {
      send(peer(randomKey), 0, f);
      EXPECT_EQ(both(cipherkey, payload), ReceiveVerdict::Deliver);
      EXPECT_EQ(opened, f);
    }
    // Damaged padding: dropped either way.
    payload.back() ^= 0x5A;
    EXPECT_EQ(both({}, payload), ReceiveVerdict::Drop);
  }
  EXPECT_EQ(both({}, makeFrame({.payloadBytes = 46})), ReceiveVerdict::Drop);  // partial block
}

TEST_F(KeyChoice, RandomKeyWithoutAStoredKeyFallsBackToTheNetworkKey) {
  // A text that is not a key stores a pair with an empty KeyCipher.
  base::Bytes notAKey(400, 'x');
  send({true, kPeerIP, notAKey, true}, 0, frame);
  EXPECT_TRUE(cipherkey.empty());
  EXPECT_EQ(sendkey.size(), 1u);
  ASSERT_EQ(receive(cipherkey, payload).verdict, ReceiveVerdict::Deliver);
  EXPECT_EQ(opened, frame);
}

}  // namespace
}  // namespace vez::keys
