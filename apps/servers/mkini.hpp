// Pieces of the provisioning tool that tests check on their own.
#pragma once

#include <string>

#include "base/bytes.hpp"

namespace vez::servers {

// The QR picture's text: "ini.dat" followed by the file's Base64.
std::string iniQrPayload(base::ByteView file);

}  // namespace vez::servers
