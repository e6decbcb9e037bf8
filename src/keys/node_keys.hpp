// The node's own RSA key pair: "my.key" (PKCS#1 PEM private key, readable by
// the owner only) and "my.cert" (PKIX PEM public key; not an X.509
// certificate despite its name) in the cache directory.
#pragma once

#include <string>

#include "base/bytes.hpp"
#include "base/file_store.hpp"
#include "base/result.hpp"
#include "cryption/rsa.hpp"

namespace vez::keys {

inline constexpr const char* kPrivateKeyFile = "my.key";
inline constexpr const char* kPublicKeyFile = "my.cert";
inline constexpr int kNodeKeyBits = 1680;

// "dir/name", or name alone for an empty dir.
std::string joinPath(const std::string& dir, const std::string& name);

class NodeKeys {
 public:
  // Loads the pair from cacheDir, first creating a new one when either file
  // is missing (an existing pair is never replaced while both files exist).
  // A failure is logged as "FatalIf: <error>" and returned; the caller ends
  // the process. Blocking (key generation): run it off the node's loop.
  static base::Result<NodeKeys> InitMykey(base::FileStore& files, const std::string& cacheDir);

  // The file contents, unchanged.
  const base::Bytes& selfprivatekey() const { return selfprivatekey_; }
  const base::Bytes& selfpublickey() const { return selfpublickey_; }
  // The private key parsed once, for the per-packet key decryption.
  const cryption::RsaKey& privateKey() const { return privateKey_; }

 private:
  NodeKeys(base::Bytes privateText, base::Bytes publicText);

  base::Bytes selfprivatekey_;
  base::Bytes selfpublickey_;
  cryption::RsaKey privateKey_;
};

}  // namespace vez::keys
