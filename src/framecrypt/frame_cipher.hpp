// Encryption of the Ethernet frames that nodes carry to each other. The
// Ethernet header and the IP header stay in clear (the receiver reads the
// source address from them); everything behind the IP header becomes its
// AES-CBC ciphertext, 1 to 16 bytes longer. The IP total-length field is left
// as it was.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "cryption/aes.hpp"
#include "cryption/cbc_batch.hpp"

namespace vez::framecrypt {

// A frame shorter than its Ethernet header (with the type field) is never carried.
inline constexpr std::size_t kEthernetHeaderBytes = 14;
inline constexpr std::size_t kEthernetIIIpOffset = 14;
inline constexpr std::size_t kIeee8023IpOffset = 22;  // behind the 8-byte LLC/SNAP header
inline constexpr std::size_t kIPv6HeaderBytes = 40;
// Keys longer than this are cut to it (and the cut is logged at every call).
inline constexpr std::size_t kMaxFrameKeyBytes = 32;

// Where the IP packet of a frame starts and where its payload starts.
struct FrameLayout {
  std::size_t ipOffset = 0;
  std::size_t payloadOffset = 0;
};

// The layout of a frame that can be carried: a type or length field of
// >= 0x0600 (IP at 14) or <= 1500 (IP at 22), and an IP header (40 bytes for
// version 6, otherwise 4 x the low nibble) that fits the frame. Small packets
// are carried too: a 28-byte ICMP echo or the 8-byte tail fragment of a
// datagram would otherwise be lost on every send.
std::optional<FrameLayout> locateFrame(base::ByteView frame);

// A received frame that can hold a sealed one: carried (see locateFrame), with
// an encrypted part of one or more whole AES blocks. Says nothing of the key.
bool sealedShape(base::ByteView frame);

// IP header length by the version nibble; none when it is longer than packet.
std::optional<std::size_t> ipHeaderLength(base::ByteView packet);

// One key's frame operations. Holds the AES contexts, so build it once per key
// and reuse it. Not thread-safe: one owner (the node's loop) at a time.
class FrameCipher {
 public:
  explicit FrameCipher(base::ByteView key);

  // False when the key is not an AES key size (after the cut to 32 bytes).
  bool usable() const { return aes_.ok(); }
  base::ByteView key() const { return {key_.data(), keySize_}; }

  // Appends the encrypted frame to out; false, with nothing appended, when the
  // frame is not carried (see locateFrame) or the key is unusable.
  bool encryptFrame(base::ByteView frame, base::Bytes& out);
  // Appends the decrypted frame to out; false, with nothing appended, when the
  // frame is not carried, its encrypted part is not whole AES blocks, the key
  // is unusable or the plaintext does not end in full PKCS#7 padding (a wrong
  // key or forged bytes, but for the rare garbage that ends in valid padding).
  bool decryptFrame(base::ByteView frame, base::Bytes& out);
  // The same through engine, at once: the same bytes without OpenSSL's
  // set-up per call, which costs more than the AES work of a small frame.
  bool decryptFrame(base::ByteView frame, base::Bytes& out, cryption::CbcBatch& engine);

  // The same on an IP packet; an unusable key fails both.
  base::Status encryptPacket(base::ByteView packet, base::Bytes& out);
  base::Status decryptPacket(base::ByteView packet, base::Bytes& out);

  // This key expanded for engine, made on first use and kept. Shared and never
  // changed: a batch holds it while the cipher is replaced or destroyed.
  const std::shared_ptr<const cryption::CbcKey>& batchKey(cryption::CbcBatch& engine);

 private:
  friend class FrameBatch;

  using PacketOp = base::Status (FrameCipher::*)(base::ByteView, base::Bytes&);
  bool onPacket(base::ByteView frame, base::Bytes& out, PacketOp op);
  // For an engine's decryption: appends the frame's clear part and room for
  // its plaintext to out and returns where the plaintext goes (the
  // ciphertext is the frame's last out.size() - that bytes). None when the
  // frame went the single-frame way instead (refused, an unusable key, a
  // partial block); decrypted then says whether decryptFrame did it.
  std::optional<std::size_t> roomForPlaintext(base::ByteView frame, base::Bytes& out, bool& decrypted);
  // After an engine decrypted the rest of out from `at`: the padding removed
  // (true), or out cut back to start, its size before the frame (false).
  static bool unpadOrRefuse(base::Bytes& out, std::size_t start, std::size_t at);

  std::array<std::uint8_t, kMaxFrameKeyBytes> key_{};
  std::size_t keySize_ = 0;
  bool cut_ = false;
  base::Result<cryption::AesCbc> aes_;
  std::shared_ptr<const cryption::CbcKey> batchKey_;
  const cryption::CbcBatch* batchEngine_ = nullptr;
};

}  // namespace vez::framecrypt
