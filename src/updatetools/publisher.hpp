// Publishing a program: the first message carries name, version, hash,
// download address, the signature over the hash and the signed note of name,
// version and hash; the bytes travel in it when they fit one
// piece, else in pieces after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "updatetools/update_client.hpp"

namespace vez::updatetools {

// (offset of the piece just sent, total length).
using PublishProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// The first message for program, its hash and note signed with the PEM
// private key; an unusable key, or a name or version no note can carry, is an
// error (no publication without a signature).
base::Result<ProgramInfo> makePublication(base::ByteView program, const std::string& programID,
                                          const std::string& version, const std::string& serverAddress,
                                          base::ByteView privateKeyPem);

// Sends first (without data) and program through client. Programs of at most
// one piece go whole inside the first message, the callback then seeing
// (total, total) after the answer; larger ones follow in pieces, the callback
// seeing each piece's offset. Failures are logged with the server address.
bool PublishProgram(UpdateClient& client, ProgramInfo first, base::ByteView program,
                    const PublishProgress& progress);

}  // namespace vez::updatetools
