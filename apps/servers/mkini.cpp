// vezserver mkini: the provisioning tool that writes a node's "ini.dat".
#include "mkini.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>

#include "cli_options.hpp"
#include "cryption/base64.hpp"
#include "inifile/ini_codec.hpp"
#include "platform/posix/posix_files.hpp"
#include "qr_png.hpp"
#include "roles.hpp"

namespace vez::servers {

namespace {

constexpr unsigned kIniFileMode = 0644;

// server and path have no default and are checked in runMkini(). qr has none either, but is
// optional: the picture is written only when has() finds it.
constexpr std::array<OptionSpec, 5> kMkiniOptions{{
    {"server", "HOST", nullptr, "configuration server host name or address (required)"},
    {"port", "PORT", "6801", "configuration server port"},
    {"path", "PATH", nullptr, "the node's document path on the server, without \".yaml\" (required)"},
    {"out", "FILE", "ini.dat", "where to write the parameter file"},
    {"qr", "PNG", nullptr, "also write the QR picture of \"ini.dat\" + Base64 of the file"},
}};

// Returns the exit status 2 so that callers can report and leave in one statement; failed writes
// return 1 instead.
int usageError(const std::string& message) {
  std::fprintf(stderr, "vezserver mkini: %s\nrun \"vezserver mkini --help\" for the options\n",
               message.c_str());
  return 2;
}

}  // namespace

// The text a desktop imports from the picture: "ini.dat" then the file's Base64.
std::string iniQrPayload(base::ByteView file) { return "ini.dat" + cryption::Base64Encode(file); }

// All options are checked and the file content is enciphered before anything is written, so a
// usage error leaves no output behind. The parameter file comes first and the picture second; if
// the picture fails, the result is 1 but the parameter file stays.
int runMkini(const std::vector<std::string>& args) {
  auto options = parseOptions(args, kMkiniOptions);
  if (!options) return usageError(options.message());
  // Comes before the checks for required options, so that --help works on its own.
  if (options->help) {
    std::fputs(optionsHelp("vezserver mkini --server HOST --path PATH [options]", kMkiniOptions).c_str(),
               stdout);
    return 0;
  }
  // Testing for empty text also refuses an option given with an empty value, as in "--server=".
  if (options->get("server").empty()) return usageError("--server is required");
  if (options->get("path").empty()) return usageError("--path is required");
  auto port = parsePort("port", options->get("port"));
  if (!port) return usageError(port.message());

  config::IniInfo info{options->get("server"), *port, options->get("path")};
  // The input comes from the options alone, so a failure here is reported as a usage error.
  auto file = inifile::encipherIni(info);
  if (!file) return usageError(file.message());
  platform::PosixFiles files;
  const std::string& out = options->get("out");
  if (auto st = files.write(out, *file, kIniFileMode); !st) {
    std::fprintf(stderr, "vezserver mkini: %s\n", st.message().c_str());
    return 1;
  }
  // The ".yaml" is added only to this message: --path site/n1 is shown as site/n1.yaml, while the
  // parameter file gets the path as typed.
  std::printf("%s\n",
              fmt::format("wrote {} for server {}, config {}.yaml", out, info.URL(), info.FileName).c_str());
  if (options->has("qr")) {
    // The payload is built from the same bytes that were just written, not read back, so the
    // picture and the file carry the same parameters.
    if (auto st = writeQrPng(iniQrPayload(*file), options->get("qr")); !st) {
      std::fprintf(stderr, "vezserver mkini: %s\n", st.message().c_str());
      return 1;
    }
    std::printf("wrote %s\n", options->get("qr").c_str());
  }
  return 0;
}

}  // namespace vez::servers
