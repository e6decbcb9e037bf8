// Which key protects a frame between two nodes: the network key, or a random
// key per destination announced in the envelope's Cipherkey (the key RSA-
// encrypted for the destination). The data path calls encryptForPeer for each
// frame it sends and decryptFromPeer for each DataPackage it receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/random.hpp"
#include "base/rate_limit.hpp"
#include "cryption/rsa.hpp"
#include "framecrypt/frame_cipher.hpp"
#include "keys/random_key.hpp"
#include "tap/mac_address.hpp"

namespace vez::keys {

// A destination uses a random key only when its public key is longer than this.
inline constexpr std::size_t kMinRandomKeyPublicKeyBytes = 301;
// One frame in kKeyRenewalOdds draws kKeyRenewalValue and renews the key.
inline constexpr std::int64_t kKeyRenewalOdds = 10000;
inline constexpr std::int64_t kKeyRenewalValue = 25;

// What the sender knows of the destination's peer record.
struct SendTarget {
  bool fresh = false;   // a record was found and was confirmed at most 180 s ago
  std::string_view ip;  // the record's IP
  base::ByteView publicKey;
  bool enableAsymmetric = false;
};

struct SendDecision {
  bool drop = false;
  // Empty for the network key. Views a pair in sendkey: copy it into the
  // envelope before sendkey changes.
  base::ByteView Cipherkey;
};

// The key a frame to target is sealed with. drop: a fresh destination
// without a public key while asymmetricLevel > 0. cipher is the network key
// when Cipherkey is empty, else the destination's random key (owned by
// sendkey: valid until sendkey changes).
struct SendKey {
  bool drop = false;
  base::ByteView Cipherkey;
  framecrypt::FrameCipher* cipher = nullptr;
};
SendKey chooseSendKey(const SendTarget& target, int asymmetricLevel, RandomKey& sendkey,
                      framecrypt::FrameCipher& networkKey, base::Random& draw);

// Appends the encrypted frame to payload (nothing for a frame that is not
// carried: the envelope then goes out with an empty payload) and says which
// Cipherkey travels with it. A fresh destination without a public key is
// dropped when asymmetricLevel > 0. draw picks the 1-in-10 000 renewal; it
// need not be a secure source.
SendDecision encryptForPeer(const SendTarget& target, int asymmetricLevel, RandomKey& sendkey,
                            framecrypt::FrameCipher& networkKey, base::Random& draw, base::ByteView frame,
                            base::Bytes& payload);

// The receiving node's keys for one channel.
struct ReceiverKeys {
  int channel = 0;
  RandomKey& bufferKey;
  const cryption::RsaKey& selfPrivateKey;
  base::ByteView selfPublicKey;  // only for the debug line
  framecrypt::FrameCipher& networkKey;
  // Set: frames are decrypted through this engine (the same bytes, without
  // OpenSSL's set-up per call).
  cryption::CbcBatch* engine = nullptr;
};

// What the receiver may spend on one packet: private-key operations are
// budgeted per sender (the datagram's source IP), so a sender cannot keep
// the loop busy with RSA by announcing ever new keys; each frame delivered
// under a random key is credited to the sender's budget. The debug lines are
// written only when the caller's log budget allowed this packet's lines.
struct ReceiveBudget {
  base::SourceRateLimiter& privateKeyOps;
  base::TokenBucket& nodeKeyOps;  // all senders together
  std::string_view sender;        // host text of the datagram's source
  base::TimePoint now;
  bool logLines = false;
};

// Drop: not decrypted (KeyBudget: a new key, but the sender's or the node's
// budget of private-key work is spent; a later packet with the same key is
// tried again).
enum class ReceiveVerdict { Deliver, Drop, KeyBudget, RemovePeer };

struct ReceiveDecision {
  ReceiveVerdict verdict = ReceiveVerdict::Drop;
  // RemovePeer: the sender is the record keyed by sourceMac (frame bytes 6-11)
  // when set, else by the MAC the IP-to-MAC table holds for sourceIP.
  std::optional<tap::MacAddress> sourceMac;
  std::string sourceIP;
  bool privateKeyOp = false;  // the node's private key decrypted a Cipherkey
};

// Decrypts a received payload into frame (appended) when the verdict is
// Deliver: only a frame whose plaintext ends in full PKCS#7 padding is.
// A new Cipherkey that the node's private key cannot decrypt, or whose key
// does not open the frame, makes the verdict RemovePeer and is not cached:
// the caller decides whether the sender is forgotten, and drops the packet.
ReceiveDecision decryptFromPeer(ReceiverKeys& keys, ReceiveBudget& budget, base::ByteView Cipherkey,
                                base::ByteView payload, base::Bytes& frame);

}  // namespace vez::keys
