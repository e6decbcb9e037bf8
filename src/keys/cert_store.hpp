// Registered peer public keys ("certificates"). A key is registered when the
// directory "signcert" in the program directory holds an empty file named by
// the 64 lowercase hex digits of the SHA-256 of the exact key bytes + ".cert".
#pragma once

#include <string>

#include "base/bytes.hpp"
#include "base/file_store.hpp"
#include "base/result.hpp"

namespace vez::keys {

inline constexpr const char* kCertDirectory = "signcert";
inline constexpr unsigned kCertDirectoryMode = 0777;
inline constexpr unsigned kCertFileMode = 0666;

class CertStore {
 public:
  // files must outlive the store.
  CertStore(base::FileStore& files, std::string programDir, std::string cacheDir)
      : files_(files), programDir_(std::move(programDir)), cacheDir_(std::move(cacheDir)) {}

  // True when a regular marker file exists for the digest of key.
  bool CheckAsymmetricPublicKey(base::ByteView key);
  // Registers the exact bytes of the file at path (a trailing newline counts).
  base::Status RegisterCert(const std::string& path);
  // Copies "my.cert" of the cache directory byte for byte to target.
  base::Status ExportCert(const std::string& target);

  // Path of the marker file for key.
  std::string markerPath(base::ByteView key) const;

 private:
  base::FileStore& files_;
  std::string programDir_;
  std::string cacheDir_;
};

}  // namespace vez::keys
