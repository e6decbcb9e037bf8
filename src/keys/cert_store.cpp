/*
 * Records registered peer public keys as empty marker files; registering and checking meet only
 * through markerPath, so both must hash exactly the same bytes.
 */
#include "keys/cert_store.hpp"

#include "cryption/digest.hpp"
#include "keys/node_keys.hpp"

namespace vez::keys {

std::string CertStore::markerPath(base::ByteView key) const {
  return joinPath(joinPath(programDir_, kCertDirectory), base::toHex(cryption::Sha256(key)) + ".cert");
}

bool CertStore::CheckAsymmetricPublicKey(base::ByteView key) {
  std::string path = markerPath(key);
  // A directory of that name is no registration.
  return files_.exists(path) && !files_.isDirectory(path);
}

base::Status CertStore::RegisterCert(const std::string& path) {
  auto key = files_.read(path);
  if (!key) return key.error();
  if (auto st = files_.makeDirs(joinPath(programDir_, kCertDirectory), kCertDirectoryMode); !st) return st;
  // Only the digest is kept, in the file name; registering the same key again lands on the same
  // path.
  return files_.write(markerPath(*key), {}, kCertFileMode);
}

base::Status CertStore::ExportCert(const std::string& target) {
  std::string cert = joinPath(cacheDir_, kPublicKeyFile);
  if (!files_.exists(cert)) return base::makeError("cert is not exist");
  auto bytes = files_.read(cert);
  if (!bytes) return bytes.error();
  return files_.write(target, *bytes, kCertFileMode);
}

}  // namespace vez::keys
