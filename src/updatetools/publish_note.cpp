/*
 * Writes and reads the signed text that ties a program name, version and hash together.
 * SignPublishNote builds the text with body and appends a signature line; OpenPublishNote takes
 * the same lines apart in the same order and verifies the signature before it returns any value.
 * CheckPublishNote opens a note that way and then compares its values with the expected ones.
 */
#include "updatetools/publish_note.hpp"

#include <algorithm>
#include <array>

#include "cryption/base64.hpp"
#include "cryption/rsa.hpp"

namespace vez::updatetools {

// Since a newline is refused, a value can never end its line early and add another one. Bytes from
// 0x80 up fail whether char is signed or not: as negatives they are not above the blank, as
// positives they are not below 0x7f.
bool noteValue(const std::string& value) {
  return !value.empty() && value.size() <= kMaxNoteValue &&
         std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

namespace {

constexpr std::string_view kHeader = "vez publish note 1\n";
constexpr std::string_view kSignKey = "sign ";
// The trailing blank is part of each key. body and parse both pair this order with their values
// arrays, so a change here must be made in both, and it alters the signed bytes.
constexpr std::array<std::string_view, 3> kKeys = {"name ", "version ", "hash "};

// The signed part: the header and one line per value.
std::string body(const PublishNote& what) {
  std::string text(kHeader);
  const std::array<const std::string*, 3> values = {&what.programID, &what.version, &what.programHash};
  for (std::size_t i = 0; i < kKeys.size(); ++i) text.append(kKeys[i]).append(*values[i]).append("\n");
  return text;
}

// The value of the line at at, which must start with key; at moves past the line.
base::Result<std::string> takeLine(std::string_view text, std::size_t& at, std::string_view key) {
  // At the end of the text find gives npos, so compare is not reached. Keys hold no newline, so a
  // matching key ends at or before end and the length below cannot wrap around.
  const auto end = text.find('\n', at);
  if (end == std::string_view::npos || text.compare(at, key.size(), key) != 0)
    return base::makeError("the signed note has no \"" + std::string(key.substr(0, key.size() - 1)) +
                           "\" line");
  std::string value(text.substr(at + key.size(), end - at - key.size()));
  at = end + 1;
  return value;
}

// The note's values, read in their fixed order; the signature is checked by the caller.
base::Result<PublishNote> parse(std::string_view text, std::size_t& signAt) {
  if (text.substr(0, kHeader.size()) != kHeader) return base::makeError("the signed note has no header");
  std::size_t at = kHeader.size();
  PublishNote note;
  const std::array<std::string*, 3> values = {&note.programID, &note.version, &note.programHash};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    auto value = takeLine(text, at, kKeys[i]);
    if (!value) return value.error();
    // Applies the same rule as signing, so a note with an empty or overlong value is refused here
    // too.
    if (!noteValue(*value)) return base::makeError("the signed note has an unusable value");
    *values[i] = std::move(*value);
  }
  // Marks where the signed part stops: the sign line starts here and is not covered by the
  // signature.
  signAt = at;
  return note;
}

}  // namespace

base::Result<base::Bytes> SignPublishNote(const PublishNote& what, base::ByteView privateKeyPem) {
  if (!noteValue(what.programID) || !noteValue(what.version) || !noteValue(what.programHash))
    return base::makeError("the name, version or hash cannot be written in a note");
  const cryption::RsaKey key = cryption::RsaKey::parse(privateKeyPem);
  const std::string signedPart = body(what);
  auto sign = key.signSha256(base::asBytes(signedPart));
  if (!sign) return base::makeError("cannot sign the note: " + sign.message());
  return base::toBytes(signedPart + std::string(kSignKey) + cryption::Base64Encode(*sign) + "\n");
}

base::Result<PublishNote> OpenPublishNote(base::ByteView note, base::ByteView publicKeyPem) {
  if (note.empty()) return base::makeError("the publication carries no signed note");
  if (note.size() > kMaxNoteBytes) return base::makeError("the signed note is too long");
  const std::string_view text(reinterpret_cast<const char*>(note.data()), note.size());
  std::size_t signAt = 0;
  auto opened = parse(text, signAt);
  if (!opened) return opened.error();
  std::size_t at = signAt;
  auto signText = takeLine(text, at, kSignKey);
  if (!signText) return signText.error();
  // The signature does not cover what follows the signed part, so extra bytes would otherwise go
  // unnoticed.
  if (at != text.size()) return base::makeError("the signed note goes on after its signature");
  auto sign = cryption::Base64Decode(*signText);
  if (!sign) return base::makeError("the signed note's signature is not Base64");
  const cryption::RsaKey key = cryption::RsaKey::parse(publicKeyPem);
  // Verifies the bytes as received, up to signAt, rather than a text rebuilt from the parsed
  // values.
  if (auto st = key.verifySha256(note.first(signAt), *sign); !st)
    return base::makeError("the note's signature is not the publisher's: " + st.message());
  return opened;
}

base::Status CheckPublishNote(base::ByteView note, const PublishNote& expected, base::ByteView publicKeyPem) {
  auto opened = OpenPublishNote(note, publicKeyPem);
  if (!opened) return opened.error();
  // By now the signature holds, so a mismatch means a genuine note for something else.
  if (opened->programID != expected.programID)
    return base::makeError("the signed note is for " + opened->programID + ", not " + expected.programID);
  if (opened->version != expected.version)
    return base::makeError("the signed note gives version " + opened->version + ", not " + expected.version);
  if (opened->programHash != expected.programHash)
    return base::makeError("the signed note is for another program file");
  return base::okStatus();
}

}  // namespace vez::updatetools
