// Runs the openssl command-line program as an independent implementation to
// check our output against. Files live in a private mkdtemp directory that is
// removed with the object; tests skip when the program is missing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/bytes.hpp"

namespace vez::testing {

class OpensslCli {
 public:
  OpensslCli() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vez-cli-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir_ = pattern;
  }
  ~OpensslCli() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  OpensslCli(const OpensslCli&) = delete;
  OpensslCli& operator=(const OpensslCli&) = delete;

  static bool available() { return std::system("openssl version >/dev/null 2>&1") == 0; }
  bool ready() const { return !dir_.empty(); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void write(const std::string& name, base::ByteView data) const {
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  base::Bytes read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    return base::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Runs "openssl <args>" inside the directory; true on exit status 0.
  bool run(const std::string& args) const {
    std::string cmd = "cd '" + dir_ + "' && openssl " + args + " >/dev/null 2>openssl.err";
    return std::system(cmd.c_str()) == 0;
  }

 private:
  std::string dir_;
};

}  // namespace vez::testing
