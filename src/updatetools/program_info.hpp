// The records of the update service and the fixed values around them.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.hpp"

namespace vez::updatetools {

// One message of OnCheckProgram's answer or of a publication stream.
struct ProgramInfo {
  std::string ProgramID;
  std::string Version;
  std::string ProgramHash;  // Base64 of the SHA-256 of the whole file (44 characters)
  std::string DownloadURL;
  base::Bytes SignData;  // publisher's signature over the ProgramHash text
  base::Bytes ProgramData;
  base::Bytes PublishNote;  // publisher's signed name, version and hash (publish_note.hpp)
};

// Publications larger than this go in pieces of this size after a first
// message without data; smaller ones travel whole in the first message.
inline constexpr std::size_t kPublishPieceBytes = 1'048'576;

// "<identifier>.<os>.<arch>", with ".<application type>" when one is given.
std::string programName(const std::string& identifier, const std::string& os, const std::string& arch,
                        const std::string& appType);

// "http://<server>/programs/<name>-<version>".
std::string downloadUrl(const std::string& server, const std::string& name, const std::string& version);

}  // namespace vez::updatetools
