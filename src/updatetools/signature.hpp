// Hash and signature of a published program. The signature is one RSA block
// made with the publisher's private key over the ProgramHash text (PKCS#1
// v1.5 type 1); whoever holds the matching public key can check it.
#pragma once

#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::updatetools {

// Base64 (with padding) of the SHA-256 digest of the program bytes.
std::string ProgramHash(base::ByteView program);

// Signs hashText with a PEM private key. Anything but a loaded private key is
// an error: an empty or public key never yields an empty signature.
base::Result<base::Bytes> SignProgramHash(const std::string& hashText, base::ByteView privateKeyPem);

// Succeeds only when signature is exactly one block of the PEM public key and
// opens to exactly hashText.
base::Status CheckProgramSign(const std::string& hashText, base::ByteView signature,
                              base::ByteView publicKeyPem);

}  // namespace vez::updatetools
