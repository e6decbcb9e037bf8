// Reads the parameter record: "ini.dat" from the cache directory, else from the
// program directory, else the built-in default (the default-server build
// settings, enciphered like any other file).
#pragma once

#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/file_store.hpp"
#include "base/result.hpp"
#include "config/provisioning.hpp"

namespace vez::inifile {

// The built-in default file: the default-server build settings, enciphered on
// first use.
base::ByteView defaultIniData();

// Deciphers and decodes one file's bytes. Errors: data that are not a whole
// number of cipher blocks (empty included), text that is not a YAML mapping,
// a port outside 0..65535. A wrong passphrase shows up as a YAML error, since
// undecipherable padding leaves the data as they are.
base::Result<config::IniInfo> decodeIni(base::ByteView data);

class IniFile {
 public:
  // files must outlive this object. Either directory may be empty (then that
  // place is not searched).
  IniFile(base::FileStore& files, std::string cacheDir, std::string programDir);

  // The record of fileName ("ini.dat" when empty), or none after one log line.
  std::optional<config::IniInfo> ReadIni(const std::string& fileName);

  // "server:port" of the last record read; empty before the first. Set during
  // preparation, before the node's tasks exist, and only read afterwards.
  const std::string& CurrentConfigURL() const { return currentConfigURL_; }

 private:
  // The bytes to decode and where they came from (for the error line).
  base::Bytes pickData(const std::string& name, std::string& source);

  base::FileStore& files_;
  std::string cacheDir_;
  std::string programDir_;
  std::string currentConfigURL_;
};

}  // namespace vez::inifile
