// The parameter file "ini.dat": one AES-256-CBC ciphertext (PKCS#7, no header,
// no stored vector) of a small YAML document with the keys "server", "port" and
// "path". The key is SHA-256 of the passphrase build setting; every node and the
// provisioning tool of one network must be built with the same passphrase.
#pragma once

#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "config/provisioning.hpp"
#include "cryption/digest.hpp"

namespace vez::inifile {

inline constexpr const char* kIniFileName = "ini.dat";

// SHA-256 of the passphrase (build setting kIniPassphrase).
cryption::Digest32 iniKey();

// The plaintext YAML document of a record.
std::string iniYaml(const config::IniInfo& info);

// The whole file for a record, as the provisioning tool writes it.
base::Result<base::Bytes> encipherIni(const config::IniInfo& info);

}  // namespace vez::inifile
