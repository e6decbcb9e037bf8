/*
 * Loads the node's RSA key pair from the cache directory, generating it first when needed, and
 * hands it out as texts plus a private key parsed once.
 */
#include "keys/node_keys.hpp"

#include "base/logger.hpp"
#include "cryption/keygen.hpp"

namespace vez::keys {

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Members initialise in declaration order, so privateKey_, declared last, parses the text already
// moved into selfprivatekey_.
NodeKeys::NodeKeys(base::Bytes privateText, base::Bytes publicText)
    : selfprivatekey_(std::move(privateText)),
      selfpublickey_(std::move(publicText)),
      privateKey_(cryption::RsaKey::parse(selfprivatekey_)) {}

base::Result<NodeKeys> NodeKeys::InitMykey(base::FileStore& files, const std::string& cacheDir) {
  std::string privatePath = joinPath(cacheDir, kPrivateKeyFile);
  std::string publicPath = joinPath(cacheDir, kPublicKeyFile);
  if (!files.exists(privatePath) || !files.exists(publicPath)) {
    // A failed generation shows up as the read error below.
    auto generated = cryption::GenRsaKeyToFile(files, privatePath, publicPath, kNodeKeyBits);
    if (!generated) base::logItems("GenRsaKeyToFile:", generated.message());
  }
  auto privateText = files.read(privatePath);
  // The public file is read only after the private one succeeded; otherwise the first error is
  // carried over, and one check below serves both reads.
  auto publicText = privateText ? files.read(publicPath) : base::Result<base::Bytes>(privateText.error());
  if (!publicText) {
    base::logItems("FatalIf: ", publicText.message());
    return publicText.error();
  }
  return NodeKeys(std::move(*privateText), std::move(*publicText));
}

}  // namespace vez::keys
