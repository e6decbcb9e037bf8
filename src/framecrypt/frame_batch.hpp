// Frame encryption and decryption for several frames side by side: the same
// bytes as FrameCipher gives frame by frame, with the AES work of the whole
// batch done in one pass of a multi-buffer engine. Frames may use different
// keys (the network key and per-peer random keys mixed).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "base/bytes.hpp"
#include "cryption/cbc_batch.hpp"
#include "framecrypt/frame_cipher.hpp"

namespace vez::framecrypt {

// Not thread-safe: one owner (the node's loop). The engine is borrowed and
// must outlive the batch.
class FrameBatch {
 public:
  explicit FrameBatch(cryption::CbcBatch& engine) : engine_(engine) {}

  // Appends the frame's clear headers and its padded plaintext to out now;
  // run() turns the plaintext into ciphertext where it stands. False, with
  // nothing appended, when encryptFrame would refuse the frame. out may grow
  // by later adds but must not lose these bytes before run().
  bool addEncrypt(FrameCipher& cipher, base::ByteView frame, base::Bytes& out);
  // Appends the decrypted frame to out at run(), as decryptFrame would; false,
  // with nothing appended, when decryptFrame would refuse it at once. A frame
  // whose padding does not check out is found at run(), which then cuts out
  // back to its size before this call: give each frame an out of its own.
  // frame's bytes must stay valid until run().
  bool addDecrypt(FrameCipher& cipher, base::ByteView frame, base::Bytes& out);

  // Does the queued AES work and empties the batch.
  void run();

  std::size_t size() const { return pending_.size() + pendingDec_.size(); }
  cryption::CbcBatch& engine() { return engine_; }

 private:
  struct Pending {
    // Shared, not copied (a key is some 550 bytes): a random key's cipher may
    // be replaced before run(), and this keeps the key the frame was added under.
    std::shared_ptr<const cryption::CbcKey> key;
    base::Bytes* out = nullptr;
    std::size_t offset = 0;  // where the AES part starts in *out
    std::size_t size = 0;
    base::ByteView cipherIn;  // decryption only: the ciphertext
    std::size_t start = 0;    // decryption only: out's size before the frame
  };

  void runDirection(bool encrypt);

  cryption::CbcBatch& engine_;
  std::vector<Pending> pending_;  // encryption; decryption kept apart
  std::vector<Pending> pendingDec_;
  std::vector<cryption::CbcJob> jobs_;
};

}  // namespace vez::framecrypt
