/*
 * Writes a server, port and path as a YAML mapping and enciphers that text under a key hashed from
 * a build setting.
 */
#include "inifile/ini_codec.hpp"

#include <yaml-cpp/yaml.h>

#include "build_settings.hpp"
#include "cryption/aes.hpp"

namespace vez::inifile {

// The hash gives 32 bytes, the AES-256 key size, whatever the length of the passphrase.
cryption::Digest32 iniKey() { return cryption::Sha256(base::asBytes(build::kIniPassphrase)); }

std::string iniYaml(const config::IniInfo& info) {
  // The emitter quotes a server or path text that YAML would misread.
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "server" << YAML::Value << info.Server;
  out << YAML::Key << "port" << YAML::Value << info.Port;
  out << YAML::Key << "path" << YAML::Value << info.FileName;
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

base::Result<base::Bytes> encipherIni(const config::IniInfo& info) {
  auto key = iniKey();
  return cryption::AesEncrypt(base::asBytes(iniYaml(info)), key);
}

}  // namespace vez::inifile
