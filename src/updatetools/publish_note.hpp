// The publisher's signed note on a publication: the program name (with its
// application type), the version and the program hash, signed together. The
// signature over the hash alone (SignData) says which bytes the publisher
// made, not as what; the note pins them to one name and version, so that a
// signed older build, or another program, cannot be offered again as a newer
// release of this one. It travels beside the program (PublishNote of
// ProgramInfo); SignData stays as it is for programs that check only that.
#pragma once

#include <cstddef>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::updatetools {

struct PublishNote {
  std::string programID;
  std::string version;
  std::string programHash;
};

// A note is five text lines: a header, "name", "version", "hash" and "sign"
// with the Base64 RSA (PKCS#1 v1.5, SHA-256) signature of everything before
// it. Values are printable ASCII without blanks, at most kMaxNoteValue each.
inline constexpr std::size_t kMaxNoteBytes = 4096;
inline constexpr std::size_t kMaxNoteValue = 128;

// Whether value can be written in a note.
bool noteValue(const std::string& value);

// The signed note for what, with the PEM private key. Values that cannot be
// written in a note (empty, too long, blanks or control characters) are an error.
base::Result<base::Bytes> SignPublishNote(const PublishNote& what, base::ByteView privateKeyPem);

// The contents of note, when it has exactly the note's form and its signature
// checks out with the PEM public key.
base::Result<PublishNote> OpenPublishNote(base::ByteView note, base::ByteView publicKeyPem);

// Succeeds when note is the publisher's and names exactly expected: the error
// says which of signature, name, version or hash does not match.
base::Status CheckPublishNote(base::ByteView note, const PublishNote& expected, base::ByteView publicKeyPem);

}  // namespace vez::updatetools
