// vezserver keygen: the publisher's key pair for signed releases.
#include <array>
#include <cstdio>

#include "cli_options.hpp"
#include "cryption/keygen.hpp"
#include "platform/posix/posix_files.hpp"
#include "roles.hpp"

namespace vez::servers {

namespace {

// The signature of a release is one block of this key (210 bytes).
constexpr int kPublisherKeyBits = 1680;

constexpr std::array<OptionSpec, 1> kKeygenOptions{{
    {"out", "DIR", nullptr, "folder for publisher.key (private, mode 0600) and publisher.pub; required"},
}};

}  // namespace

int runKeygen(const std::vector<std::string>& args) {
  auto parsed = parseOptions(args, kKeygenOptions);
  if (!parsed || (!parsed->help && !parsed->has("out"))) {
    std::fprintf(stderr, "vezserver keygen: %s\nrun \"vezserver keygen --help\" for the options\n",
                 parsed ? "pass --out DIR" : parsed.message().c_str());
    return 2;
  }
  if (parsed->help) {
    std::fputs(optionsHelp("vezserver keygen --out DIR", kKeygenOptions).c_str(), stdout);
    return 0;
  }
  platform::PosixFiles files;
  const std::string& dir = parsed->get("out");
  const std::string privatePath = dir + "/publisher.key";
  const std::string publicPath = dir + "/publisher.pub";
  // Replacing a publisher key would lock every node built for the old one out of updates.
  if (files.exists(privatePath)) {
    std::fprintf(stderr, "vezserver keygen: %s exists and is kept; choose another --out folder\n",
                 privatePath.c_str());
    return 1;
  }
  if (auto st = files.makeDirs(dir, 0700); !st) {
    std::fprintf(stderr, "vezserver keygen: cannot create %s: %s\n", dir.c_str(), st.message().c_str());
    return 1;
  }
  if (auto st = cryption::GenRsaKeyToFile(files, privatePath, publicPath, kPublisherKeyBits); !st) {
    std::fprintf(stderr, "vezserver keygen: %s\n", st.message().c_str());
    return 1;
  }
  std::printf(
      "private key: %s (keep it secret; veznet and vezdesk publish read it through VEZ_PUBLISH_KEY)\n",
      privatePath.c_str());
  std::printf(
      "public key:  %s (for vezserver update --pubkey and the VEZ_UPDATE_PUBKEY of nodes and desktops)\n",
      publicPath.c_str());
  return 0;
}

}  // namespace vez::servers
