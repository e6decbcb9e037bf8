// AES-CBC over many independent buffers at once. One AES pass is serial within
// a CBC chain, so a single frame cannot use the cipher unit's full width; a
// batch of frames, each its own chain under its own key, can. The engine picks
// a multi-buffer implementation for this CPU at run time and falls back to
// OpenSSL (one chain after the other) when none is available. Both give the
// same bytes as AesCbc: the vector is the key's first 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/bytes.hpp"

namespace vez::cryption {

// One key expanded for the batch engine that made it. Plain value: copy or
// keep it beside the key it came from.
struct CbcKey {
  alignas(16) std::uint8_t encRounds[15 * 16]{};
  alignas(16) std::uint8_t decRounds[15 * 16]{};
  std::uint8_t raw[32]{};
  std::uint8_t iv[16]{};
  std::size_t size = 0;  // 16, 24 or 32; 0 for a key that is not an AES key
  bool usable() const { return size != 0; }
};

// One chain: bytes at in (a whole number of blocks, no padding added here)
// go to out, which may equal in. Buffers stay the caller's.
struct CbcJob {
  const CbcKey* key = nullptr;
  const std::uint8_t* in = nullptr;
  std::uint8_t* out = nullptr;
  std::size_t size = 0;
};

// Not thread-safe: one owner (a node's loop) at a time.
class CbcBatch {
 public:
  // Multi-buffer when the library and CPU allow; forceSerial picks OpenSSL
  // (used to compare the two and to run a node without the fast path).
  static std::unique_ptr<CbcBatch> create(bool forceSerial = false);
  virtual ~CbcBatch() = default;

  // "multi-buffer <arch>" or "openssl".
  virtual std::string_view engine() const = 0;
  // Expands key; a key of another size than 16, 24 or 32 is not usable.
  virtual CbcKey expand(base::ByteView key) = 0;
  // Runs every job to completion. Jobs whose size is not whole blocks or
  // whose key is not usable are left untouched.
  virtual void encrypt(std::span<const CbcJob> jobs) = 0;
  virtual void decrypt(std::span<const CbcJob> jobs) = 0;
};

}  // namespace vez::cryption
