// Key material: RSA key pairs written as PEM files, and random AES-256 keys.
#pragma once

#include <string>

#include "base/bytes.hpp"
#include "base/file_store.hpp"
#include "base/result.hpp"

namespace vez::cryption {

inline constexpr std::size_t kAes256KeySize = 32;
// The private-key file is readable by its owner only; the public key by all.
inline constexpr unsigned kPrivateKeyFileMode = 0600;
inline constexpr unsigned kPublicKeyFileMode = 0666;

// Generates a two-prime RSA key of bits bits and writes the private key as a
// PKCS#1 PEM ("BEGIN RSA PRIVATE KEY") to privatePath, then the public key as
// a PKIX PEM ("BEGIN PUBLIC KEY") to publicPath, replacing both files. A failed
// second write leaves the first file in place. Blocking (key generation takes
// a noticeable fraction of a second): call it off the node's loop.
base::Status GenRsaKeyToFile(base::FileStore& files, const std::string& privatePath,
                             const std::string& publicPath, int bits);

// 32 bytes from the secure random source. A failing source is an error, never
// a predictable key.
base::Result<base::Bytes> CreateRandomAes256Key();

}  // namespace vez::cryption
