#include "keys/key_choice.hpp"

#include <algorithm>

#include "base/logger.hpp"
#include "tap/packet.hpp"

namespace vez::keys {

namespace {

// The random key this frame should go under (null, or an empty KeyCipher:
// the network key).
RandomKey::Slot* chooseRandomKey(const SendTarget& target, RandomKey& sendkey, base::Random& draw) {
  if (target.publicKey.size() < kMinRandomKeyPublicKeyBytes || !target.enableAsymmetric) return nullptr;
  RandomKey::Slot* slot = sendkey.find(target.ip);
  if (!slot || draw.between(0, kKeyRenewalOdds - 1) == kKeyRenewalValue) {
    sendkey.UpdateKey(target.ip, target.publicKey);
    slot = sendkey.find(target.ip);
  }
  return slot;
}

ReceiveDecision removeSender(base::ByteView payload, std::string sourceIP, bool privateKeyOp) {
  return {ReceiveVerdict::RemovePeer, tap::EtherNetPackage(payload).sourceMac(), std::move(sourceIP),
          privateKeyOp};
}

bool openFrame(framecrypt::FrameCipher& key, cryption::CbcBatch* engine, base::ByteView payload,
               base::Bytes& frame) {
  return engine != nullptr ? key.decryptFrame(payload, frame, *engine) : key.decryptFrame(payload, frame);
}

// One private-key operation from the sender's budget and the node's. The
// sender's first: a sender over its own budget must not spend the node's.
bool admitKeyOp(ReceiveBudget& budget) {
  return budget.privateKeyOps.admit(budget.sender, budget.now) && budget.nodeKeyOps.take(budget.now);
}

ReceiveDecision delivered(const ReceiverKeys& keys, ReceiveBudget& budget, bool privateKeyOp) {
  // Frames under a random key earn the sender its renewals: a busy link
  // renews its key more often than any fixed rate would allow.
  budget.privateKeyOps.credit(budget.sender);
  if (budget.logLines) base::debugItems("chan id:", keys.channel, "AesDecrypt sucessed.");
  return {ReceiveVerdict::Deliver, std::nullopt, {}, privateKeyOp};
}

// A Cipherkey not cached for the source: decrypted with the node's private
// key, and kept only when the key it gives opens this frame. A key that does
// not open it is a failed Cipherkey, like one RSA refuses: with implicit
// rejection a block that is not ours decrypts to some key all the same, and
// a forged Cipherkey must not push out the key a peer really uses.
ReceiveDecision openWithNewKey(ReceiverKeys& keys, ReceiveBudget& budget, base::ByteView Cipherkey,
                               base::ByteView payload, base::Bytes& frame, std::string sourceIP) {
  // No key can open what is not a sealed frame (a peer sends an empty
  // payload for a frame it does not carry): no private-key work for it.
  if (!framecrypt::sealedShape(payload)) {
    if (budget.logLines) base::debugItems("chan id:", keys.channel, "AesDecrypt failed.");
    return {};
  }
  // A key of at most 32 bytes is one RSA block; a longer Cipherkey would
  // only buy a sender more private-key operations per packet.
  const auto& own = keys.selfPrivateKey;
  if (own.loaded() && Cipherkey.size() > own.size()) {
    if (budget.logLines)
      base::debugItems("HandleDatapackage RsaDecrypt error: Cipherkey longer than one RSA block");
    return removeSender(payload, std::move(sourceIP), false);
  }
  if (!admitKeyOp(budget)) {
    if (budget.logLines) {
      base::debugItems("chan id:", keys.channel, "private-key budget of", budget.sender,
                       "or of the node spent: packet with a new Cipherkey dropped");
    }
    return {ReceiveVerdict::KeyBudget, std::nullopt, {}};
  }
  if (budget.logLines) {
    base::debugItems("chan id:", keys.channel,
                     "length of Cipherkey > 0, need asymmetric decrypt\n self public key:\n",
                     base::toString(keys.selfPublicKey));
  }
  auto aesKey = own.decrypt(Cipherkey);
  if (!aesKey) {
    if (budget.logLines) base::debugItems("HandleDatapackage RsaDecrypt error:", aesKey.message());
    return removeSender(payload, std::move(sourceIP), true);
  }
  framecrypt::FrameCipher candidate(*aesKey);
  if (!candidate.decryptFrame(payload, frame)) {
    if (budget.logLines)
      base::debugItems("chan id:", keys.channel, "the announced key does not open the frame");
    return removeSender(payload, std::move(sourceIP), true);
  }
  keys.bufferKey.store(sourceIP, *aesKey, Cipherkey);
  return delivered(keys, budget, true);
}

}  // namespace

SendKey chooseSendKey(const SendTarget& target, int asymmetricLevel, RandomKey& sendkey,
                      framecrypt::FrameCipher& networkKey, base::Random& draw) {
  if (target.fresh && target.publicKey.empty() && asymmetricLevel > 0) return {true, {}, nullptr};
  RandomKey::Slot* slot = target.fresh ? chooseRandomKey(target, sendkey, draw) : nullptr;
  if (!slot || slot->pair.KeyCipher.empty()) return {false, {}, &networkKey};
  return {false, slot->pair.KeyCipher, &slot->cipher};
}

SendDecision encryptForPeer(const SendTarget& target, int asymmetricLevel, RandomKey& sendkey,
                            framecrypt::FrameCipher& networkKey, base::Random& draw, base::ByteView frame,
                            base::Bytes& payload) {
  const SendKey key = chooseSendKey(target, asymmetricLevel, sendkey, networkKey, draw);
  if (key.drop) return {true, {}};
  key.cipher->encryptFrame(frame, payload);
  return {false, key.Cipherkey};
}

ReceiveDecision decryptFromPeer(ReceiverKeys& keys, ReceiveBudget& budget, base::ByteView Cipherkey,
                                base::ByteView payload, base::Bytes& frame) {
  framecrypt::FrameCipher* key = &keys.networkKey;
  if (!Cipherkey.empty()) {
    std::string sourceIP = tap::EtherNetPackage(payload).SourceIP();
    RandomKey::Slot* slot = keys.bufferKey.find(sourceIP);
    if (!slot || !std::ranges::equal(slot->pair.KeyCipher, Cipherkey)) {
      return openWithNewKey(keys, budget, Cipherkey, payload, frame, std::move(sourceIP));
    }
    key = &slot->cipher;
  }
  if (!openFrame(*key, keys.engine, payload, frame)) {
    if (budget.logLines) base::debugItems("chan id:", keys.channel, "AesDecrypt failed.");
    return {};
  }
  if (Cipherkey.empty()) {
    if (budget.logLines) base::debugItems("chan id:", keys.channel, "AesDecrypt sucessed.");
    return {ReceiveVerdict::Deliver, std::nullopt, {}};
  }
  return delivered(keys, budget, false);
}

}  // namespace vez::keys
