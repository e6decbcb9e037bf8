/*
 * Prepares a signed publication and streams it to the server. makePublication fills in the
 * metadata and both signatures; PublishProgram then hands PublishMessages a callback that yields
 * the first message and after it the pieces. The client pulls the messages, so the callback keeps
 * its position between calls in local variables.
 */
#include "updatetools/publisher.hpp"

#include <algorithm>
#include <optional>

#include "base/logger.hpp"
#include "updatetools/publish_note.hpp"
#include "updatetools/signature.hpp"

namespace vez::updatetools {

base::Result<ProgramInfo> makePublication(base::ByteView program, const std::string& programID,
                                          const std::string& version, const std::string& serverAddress,
                                          base::ByteView privateKeyPem) {
  ProgramInfo first;
  first.ProgramID = programID;
  first.Version = version;
  // The hash comes first because both signatures below are made over it.
  first.ProgramHash = ProgramHash(program);
  first.DownloadURL = downloadUrl(serverAddress, programID, version);
  auto sign = SignProgramHash(first.ProgramHash, privateKeyPem);
  if (!sign) return base::makeError("cannot sign the program: " + sign.message());
  first.SignData = std::move(*sign);
  auto note = SignPublishNote({programID, version, first.ProgramHash}, privateKeyPem);
  if (!note) return base::makeError("cannot sign the publication note: " + note.message());
  first.PublishNote = std::move(*note);
  return first;
}

bool PublishProgram(UpdateClient& client, ProgramInfo first, base::ByteView program,
                    const PublishProgress& progress) {
  const std::uint64_t total = program.size();
  // An empty program counts as whole too, so it is sent as a single message without pieces.
  const bool whole = program.size() <= kPublishPieceBytes;
  if (whole) first.ProgramData.assign(program.begin(), program.end());
  bool firstSent = false;
  std::size_t offset = 0;
  // The piece handed out last; the next pull (or the answer) shows it was sent.
  std::optional<std::size_t> pieceInFlight;
  auto report = [&] {
    if (pieceInFlight && progress) progress(*pieceInFlight, total);
    pieceInFlight.reset();
  };
  auto next = [&](ProgramInfo& message) {
    if (!firstSent) {
      // Moved out, so first must not be read after this point.
      message = std::move(first);
      firstSent = true;
      return true;
    }
    report();
    if (whole || offset >= program.size()) return false;
    // The last piece may be shorter: 2,621,440 bytes go out at offsets 0, 1,048,576 and 2,097,152,
    // the last with 524,288 bytes.
    const std::size_t n = std::min(kPublishPieceBytes, program.size() - offset);
    message = ProgramInfo{};
    message.ProgramData.assign(program.begin() + static_cast<std::ptrdiff_t>(offset),
                               program.begin() + static_cast<std::ptrdiff_t>(offset + n));
    pieceInFlight = offset;
    offset += n;
    return true;
  };
  auto answer = client.PublishMessages(next);
  if (!answer) {
    base::logItems(client.address(), answer.message());
    return false;
  }
  // Reports the last piece if the client did not pull again after it; otherwise pieceInFlight is
  // already empty and nothing is reported twice.
  report();
  if (whole && progress) progress(total, total);
  // The server's own answer, which can be false although everything was sent.
  return *answer;
}

}  // namespace vez::updatetools
