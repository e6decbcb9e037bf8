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

ReceiveDecision removeSender(base::ByteView payload, std::string sourceIP) {
  return {ReceiveVerdict::RemovePeer, tap::EtherNetPackage(payload).sourceMac(), std::move(sourceIP)};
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
      if (!budget.privateKeyOps.admit(budget.sender, budget.now)) {
        if (budget.logLines) {
          base::debugItems("chan id:", keys.channel, "private-key budget of", budget.sender,
                           "spent: packet with a new Cipherkey dropped");
        }
        return {ReceiveVerdict::KeyBudget, std::nullopt, {}};
      }
      if (budget.logLines) {
        base::debugItems("chan id:", keys.channel,
                         "length of Cipherkey > 0, need asymmetric decrypt\n self public key:\n",
                         base::toString(keys.selfPublicKey));
      }
      // A key of at most 32 bytes is one RSA block; a longer Cipherkey would
      // only buy a sender more private-key operations per packet.
      const auto& own = keys.selfPrivateKey;
      auto aesKey = own.loaded() && Cipherkey.size() > own.size()
                        ? base::Result<base::Bytes>(base::makeError("Cipherkey longer than one RSA block"))
                        : own.decrypt(Cipherkey);
      if (!aesKey) {
        if (budget.logLines) {
          base::debugItems("HandleDatapackage RsaDecrypt error:", aesKey.message());
        }
        return removeSender(payload, std::move(sourceIP));
      }
      slot = keys.bufferKey.store(sourceIP, *aesKey, Cipherkey);
    }
    if (slot) key = &slot->cipher;
  }
  if (!(keys.engine ? key->decryptFrame(payload, frame, *keys.engine) : key->decryptFrame(payload, frame))) {
    if (budget.logLines) base::debugItems("chan id:", keys.channel, "AesDecrypt failed.");
    return {};
  }
  // Frames under a random key earn the sender its renewals: a busy link
  // renews its key more often than any fixed rate would allow.
  if (!Cipherkey.empty()) budget.privateKeyOps.credit(budget.sender);
  if (budget.logLines) base::debugItems("chan id:", keys.channel, "AesDecrypt sucessed.");
  return {ReceiveVerdict::Deliver, std::nullopt, {}};
}

}  // namespace vez::keys
