/*
 * Encrypts and decrypts what follows the IP header of an Ethernet frame, appending to the caller's
 * buffer. The whole-frame calls locate the IP packet, copy what precedes it and let a packet-level
 * call append the rest. Decryption through an engine instead wraps the AES work in two steps,
 * which FrameBatch shares: roomForPlaintext lays out the output, then unpadOrRefuse strips the
 * padding or undoes the append. On either way a refused frame leaves the buffer at its earlier
 * size.
 */
#include "framecrypt/frame_cipher.hpp"

#include <algorithm>

#include "base/logger.hpp"
#include "tap/packet.hpp"

namespace vez::framecrypt {

namespace {

constexpr std::uint16_t kMinEtherType = 0x0600;
constexpr std::uint16_t kMax8023Length = 1500;

base::ByteView cutKey(base::ByteView key) { return key.first(std::min(key.size(), kMaxFrameKeyBytes)); }

}  // namespace

std::optional<std::size_t> ipHeaderLength(base::ByteView packet) {
  if (packet.empty()) return std::nullopt;
  // A first byte of 0x45 gives 4 x 5 = 20 bytes, 0x60 gives the fixed 40. IPv4 options are
  // covered, since the low nibble counts them.
  std::size_t length = (packet[0] >> 4) == 6 ? kIPv6HeaderBytes : 4u * (packet[0] & 0x0F);
  if (length > packet.size()) return std::nullopt;
  return length;
}

std::optional<FrameLayout> locateFrame(base::ByteView frame) {
  if (frame.size() < kEthernetHeaderBytes) return std::nullopt;
  // The field is big-endian: bytes 08 00 give 0x0800, which is above 0x0600, so the IP packet
  // starts at 14.
  auto type = static_cast<std::uint16_t>((frame[12] << 8) | frame[13]);
  std::size_t ipOffset = 0;
  if (type >= kMinEtherType) {
    ipOffset = kEthernetIIIpOffset;
  } else if (type <= kMax8023Length) {
    ipOffset = kIeee8023IpOffset;
  } else {
    // Values 1501 to 1535 are neither a length nor a type.
    return std::nullopt;
  }
  // A frame of 18 bytes with a length field passes the first size check but ends before offset 22,
  // and subspan must not start past the end.
  if (ipOffset >= frame.size()) return std::nullopt;
  auto header = ipHeaderLength(frame.subspan(ipOffset));
  if (!header) return std::nullopt;
  return FrameLayout{ipOffset, ipOffset + *header};
}

bool sealedShape(base::ByteView frame) {
  auto layout = locateFrame(frame);
  if (!layout) return false;
  const std::size_t cipherBytes = frame.size() - layout->payloadOffset;
  // Zero is ruled out separately because it would pass as a multiple of the block size.
  return cipherBytes != 0 && cipherBytes % cryption::kAesBlockSize == 0;
}

FrameCipher::FrameCipher(base::ByteView key)
    : keySize_(cutKey(key).size()),
      cut_(key.size() > kMaxFrameKeyBytes),
      aes_(cryption::AesCbc::create(cutKey(key))) {
  // keySize_ is the length after the cut, so a 40-byte key copies 32 bytes and fits key_. The copy
  // lets batchKey expand the key later, when the caller's bytes may be gone.
  std::copy_n(key.begin(), keySize_, key_.begin());
}

const std::shared_ptr<const cryption::CbcKey>& FrameCipher::batchKey(cryption::CbcBatch& engine) {
  // An expanded key is kept for one engine at a time; asking with another engine replaces it. The
  // returned reference is to the member itself, so a caller that queues work must copy the shared
  // pointer to keep its key through such a change.
  if (batchEngine_ != &engine) {
    batchKey_ = std::make_shared<const cryption::CbcKey>(engine.expand(key()));
    batchEngine_ = &engine;
  }
  return batchKey_;
}

bool FrameCipher::encryptFrame(base::ByteView frame, base::Bytes& out) {
  return onPacket(frame, out, &FrameCipher::encryptPacket);
}

bool FrameCipher::decryptFrame(base::ByteView frame, base::Bytes& out) {
  return onPacket(frame, out, &FrameCipher::decryptPacket);
}

bool FrameCipher::decryptFrame(base::ByteView frame, base::Bytes& out, cryption::CbcBatch& engine) {
  const std::size_t start = out.size();
  bool decrypted = false;
  auto at = roomForPlaintext(frame, out, decrypted);
  if (!at) return decrypted;
  // Everything appended from the offset on is room for plaintext, exactly as long as the
  // ciphertext at the end of the frame.
  const std::size_t size = out.size() - *at;
  const cryption::CbcJob job{batchKey(engine).get(), frame.last(size).data(), out.data() + *at, size};
  engine.decrypt({&job, 1});
  return unpadOrRefuse(out, start, *at);
}

std::optional<std::size_t> FrameCipher::roomForPlaintext(base::ByteView frame, base::Bytes& out,
                                                         bool& decrypted) {
  auto layout = locateFrame(frame);
  if (!layout) {
    decrypted = false;
    return std::nullopt;
  }
  const std::size_t cipherBytes = frame.size() - layout->payloadOffset;
  // The rare cases (refusal, unusable key) log and answer as one frame does.
  if (!usable() || cipherBytes % cryption::kAesBlockSize != 0) {
    decrypted = decryptFrame(frame, out);
    return std::nullopt;
  }
  // Logged only past the single-frame fallback, because decryptPacket logs the cut itself and it
  // would appear twice.
  if (cut_) base::logItems("AesDecrypt 密钥长度>32");
  out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(layout->payloadOffset));
  const std::size_t at = out.size();
  // The plaintext with its padding is as long as the ciphertext; unpadOrRefuse later cuts the
  // padding off.
  out.resize(at + cipherBytes);
  return at;
}

bool FrameCipher::unpadOrRefuse(base::Bytes& out, std::size_t start, std::size_t at) {
  // For example, 32 decrypted bytes ending in twelve bytes of value 12 keep 20.
  if (auto kept = cryption::pkcs7PlainSize(base::ByteView(out).subspan(at))) {
    out.resize(at + *kept);
    return true;
  }
  // Going back to start also removes the clear headers, so no part of a refused frame stays
  // behind.
  out.resize(start);
  return false;
}

// Copies the frame's bytes before its IP packet, then lets op append the
// packet; on failure out is left as it was.
bool FrameCipher::onPacket(base::ByteView frame, base::Bytes& out, PacketOp op) {
  auto layout = locateFrame(frame);
  if (!layout) return false;
  std::size_t start = out.size();
  out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(layout->ipOffset));
  // The packet call returns a Status; its error text ends here and the caller sees only false.
  if (!(this->*op)(frame.subspan(layout->ipOffset), out)) {
    out.resize(start);
    return false;
  }
  return true;
}

base::Status FrameCipher::encryptPacket(base::ByteView packet, base::Bytes& out) {
  if (cut_) base::logItems("AesEncrypt 密钥长度>32");
  auto header = ipHeaderLength(packet);
  if (!header) return base::makeError("IP header longer than the packet");
  if (!aes_) return aes_.error();
  std::size_t start = out.size();
  // A 40-byte packet with a 20-byte header reserves 20 + 32 bytes, so appending the ciphertext
  // need not reallocate.
  out.reserve(start + *header + cryption::AesCbc::encryptedSize(packet.size() - *header));
  out.insert(out.end(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(*header));
  if (auto st = aes_->encryptAppend(packet.subspan(*header), out); !st) {
    // The clear header is already in out at this point and must go too.
    out.resize(start);
    return st;
  }
  return {};
}

base::Status FrameCipher::decryptPacket(base::ByteView packet, base::Bytes& out) {
  if (cut_) base::logItems("AesDecrypt 密钥长度>32");
  auto header = ipHeaderLength(packet);
  if (!header) return base::makeError("IP header longer than the packet");
  auto payload = packet.subspan(*header);
  if (payload.size() % cryption::kAesBlockSize != 0) {
    base::debugItems("From IP:", tap::IPPackage(packet).SourceIP(), "dropped: encrypted part of",
                     payload.size(), "bytes is not whole blocks");
    return base::makeError("encrypted part is not whole blocks");
  }
  // A key that is no AES key opens nothing: the frame is refused, like one
  // whose padding does not check out (a header alone would be delivered as
  // if it came from its source).
  if (!aes_) return aes_.error();
  const std::size_t start = out.size();
  out.insert(out.end(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(*header));
  // Padding can be judged only after decryption, when the header has already been appended, so a
  // refusal has to take it out again.
  if (auto st = aes_->decryptAppend(payload, out); !st) {
    out.resize(start);
    return st;
  }
  return {};
}

}  // namespace vez::framecrypt
