// The cipher of public-IP reports: AES-256-CBC under SHA-256 of the report key
// text (build setting), shared by the nodes and the configuration server.
#pragma once

#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::rpc {

base::Result<base::Bytes> encipherReport(const std::string& ipText);
// The deciphered text; the caller still has to check that it is an address.
base::Result<std::string> decipherReport(base::ByteView cipher);

}  // namespace vez::rpc
