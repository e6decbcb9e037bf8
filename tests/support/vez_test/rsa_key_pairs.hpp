// RSA key pairs for tests of nodes and routers, made once per test program:
// generating a 1680-bit key is the slow part of any test that needs one.
#pragma once

#include <deque>

#include "cryption/keygen.hpp"
#include "vez_test/memory_files.hpp"

namespace vez::testing {

struct RsaKeyPair {
  base::Bytes privatePem;  // PKCS#1 PEM
  base::Bytes publicPem;   // PKIX PEM: over 300 bytes for a 1680-bit key
};

// The which-th 1680-bit pair (the node and router key size); stable for the
// life of the program.
inline const RsaKeyPair& rsaKeyPair(std::size_t which) {
  static std::deque<RsaKeyPair> pairs;  // grows without moving the pairs handed out
  while (pairs.size() <= which) {
    MemoryFiles files;
    (void)cryption::GenRsaKeyToFile(files, "private", "public", 1680);
    pairs.push_back({*files.read("private"), *files.read("public")});
  }
  return pairs[which];
}

}  // namespace vez::testing
