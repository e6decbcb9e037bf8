/*
 * Queues the AES work of several frames and hands it to the engine in one call per direction.
 * Adding a frame already writes its clear headers and makes room for the result in the caller's
 * buffer; run() fills that room and, for decryption, strips the padding.
 */
#include "framecrypt/frame_batch.hpp"

#include "base/logger.hpp"

namespace vez::framecrypt {

bool FrameBatch::addEncrypt(FrameCipher& cipher, base::ByteView frame, base::Bytes& out) {
  auto layout = locateFrame(frame);
  if (!layout) return false;
  if (cipher.cut_) base::logItems("AesEncrypt 密钥长度>32");
  if (!cipher.usable()) return false;
  auto payload = frame.subspan(layout->payloadOffset);
  std::size_t padded = cryption::AesCbc::encryptedSize(payload.size());
  std::size_t start = out.size();
  out.reserve(start + layout->payloadOffset + padded);
  out.insert(out.end(), frame.begin(), frame.end());
  // PKCS#7 padding, each byte holding the pad length: a 20-byte payload grows to 32 with twelve
  // bytes of value 12.
  auto pad = static_cast<std::uint8_t>(padded - payload.size());
  out.insert(out.end(), pad, pad);
  pending_.push_back({cipher.batchKey(engine_), &out, start + layout->payloadOffset, padded, {}});
  return true;
}

bool FrameBatch::addDecrypt(FrameCipher& cipher, base::ByteView frame, base::Bytes& out) {
  const std::size_t start = out.size();
  bool decrypted = false;
  auto at = cipher.roomForPlaintext(frame, out, decrypted);
  // Without an offset the frame has already been refused or handled singly, so nothing is queued.
  if (!at) return decrypted;
  const base::ByteView ciphertext = frame.last(out.size() - *at);
  pendingDec_.push_back({cipher.batchKey(engine_), &out, *at, ciphertext.size(), ciphertext, start});
  return true;
}

void FrameBatch::runDirection(bool encrypt) {
  auto& pending = encrypt ? pending_ : pendingDec_;
  jobs_.clear();
  for (auto& p : pending) {
    // The address is worked out only now, since a buffer may have moved while later frames were
    // added.
    std::uint8_t* at = p.out->data() + p.offset;
    jobs_.push_back({p.key.get(), encrypt ? at : p.cipherIn.data(), at, p.size});
  }
  if (encrypt) {
    engine_.encrypt(jobs_);
  } else {
    engine_.decrypt(jobs_);
  }
}

void FrameBatch::run() {
  if (!pending_.empty()) runDirection(true);
  if (!pendingDec_.empty()) {
    runDirection(false);
    // The padding is sought at the end of out, so a decrypted frame must be the last thing in its
    // buffer.
    for (auto& p : pendingDec_) FrameCipher::unpadOrRefuse(*p.out, p.start, p.offset);
  }
  pending_.clear();
  pendingDec_.clear();
}

}  // namespace vez::framecrypt
