/*
 * Finds the parameter data, deciphers it and parses the YAML into server, port and path. ReadIni
 * looks in the cache directory, then in the program directory, and falls back to data made from
 * the build settings. All three sources go through the same decoding. The first file found
 * decides: if it cannot be read or decoded, the call fails and the search does not move on.
 */
#include "inifile/ini_file.hpp"

#include <yaml-cpp/yaml.h>

#include "base/logger.hpp"
#include "build_settings.hpp"
#include "cryption/aes.hpp"
#include "inifile/ini_codec.hpp"

namespace vez::inifile {

namespace {

constexpr int kMaxPort = 65535;

std::string joinDir(const std::string& dir, const std::string& name) {
  // An empty directory gives an empty path, which pickData skips; joined with a slash it would
  // point at the file system root.
  if (dir.empty()) return std::string();
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

base::Result<config::IniInfo> parseIniYaml(const std::string& text) {
  try {
    YAML::Node doc = YAML::Load(text);
    // An empty text loads as a null node and is refused here too.
    if (!doc.IsMap()) return base::makeError("the parameter file is not a YAML mapping");
    config::IniInfo info;
    // A missing key falls back to an empty text or 0, while a value that does not convert throws
    // and becomes an error in the catch below.
    info.Server = doc["server"] ? doc["server"].as<std::string>() : std::string();
    info.Port = doc["port"] ? doc["port"].as<int>() : 0;
    info.FileName = doc["path"] ? doc["path"].as<std::string>() : std::string();
    if (info.Port < 0 || info.Port > kMaxPort) {
      return base::makeError("port " + std::to_string(info.Port) + " is outside 0..65535");
    }
    return info;
  } catch (const YAML::Exception& e) {
    return base::makeError(e.what());
  }
}

}  // namespace

base::ByteView defaultIniData() {
  // Enciphered once, on first use, from the default-server build settings, so
  // the default goes through exactly the path of a real file.
  static const base::Bytes kData = [] {
    config::IniInfo info{build::kDefaultConfigServer, build::kDefaultConfigPort, build::kDefaultConfigPath};
    auto data = encipherIni(info);
    // If enciphering fails, the empty result is kept for the life of the process, and decodeIni
    // reports it as an empty file.
    return data ? std::move(*data) : base::Bytes();
  }();
  return kData;
}

base::Result<config::IniInfo> decodeIni(base::ByteView data) {
  if (data.empty()) return base::makeError("the parameter file is empty");
  auto key = iniKey();
  auto plain = cryption::AesDecrypt(data, key);
  if (!plain) return base::makeError("cannot decipher: " + plain.message());
  return parseIniYaml(base::toString(*plain));
}

IniFile::IniFile(base::FileStore& files, std::string cacheDir, std::string programDir)
    : files_(files), cacheDir_(std::move(cacheDir)), programDir_(std::move(programDir)) {}

base::Bytes IniFile::pickData(const std::string& name, std::string& source) {
  for (const std::string& dir : {cacheDir_, programDir_}) {
    std::string path = joinDir(dir, name);
    // A directory of that name is skipped, as if nothing were there.
    if (path.empty() || !files_.exists(path) || files_.isDirectory(path)) continue;
    // Set before the read, so the log names the file even when reading it fails.
    source = path;
    auto data = files_.read(path);
    // A file that cannot be read counts as empty, which decodes to an error.
    return data ? std::move(*data) : base::Bytes();
  }
  source = "built-in default";
  auto fallback = defaultIniData();
  return base::Bytes(fallback.begin(), fallback.end());
}

std::optional<config::IniInfo> IniFile::ReadIni(const std::string& fileName) {
  std::string source;
  base::Bytes data = pickData(fileName.empty() ? kIniFileName : fileName, source);
  auto info = decodeIni(data);
  if (!info) {
    base::logf("unmarshel err is \n {} \n", source + ": " + info.message());
    return std::nullopt;
  }
  // Reached only after a successful decode, so a failed read leaves the earlier URL in place.
  currentConfigURL_ = info->URL();
  return *info;
}

}  // namespace vez::inifile
