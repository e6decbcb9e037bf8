// Node key pairs shared by the tests of one executable: generating a
// 1680-bit key is the slow part, so each pair is made once.
#pragma once

#include "cryption/keygen.hpp"
#include "vez_test/memory_files.hpp"

namespace vez::testing {

struct TestKeyPair {
  base::Bytes privatePem;
  base::Bytes publicPem;
};

inline TestKeyPair makeKeyPair(int bits) {
  MemoryFiles files;
  (void)cryption::GenRsaKeyToFile(files, "k", "c", bits);
  return TestKeyPair{*files.read("k"), *files.read("c")};
}

// 0 and 1: 1680-bit node keys; 2: a 1024-bit key, whose PEM public key is
// shorter than 300 bytes.
inline const TestKeyPair& nodeKeyPair(int which) {
  static const TestKeyPair pairs[3] = {makeKeyPair(1680), makeKeyPair(1680), makeKeyPair(1024)};
  return pairs[which];
}

}  // namespace vez::testing
