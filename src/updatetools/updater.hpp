// The self-update step: ask the server, check that the publisher signed the
// offer as this program's newer version, download it beside the running one,
// check its hash and signature, and swap it in. The running
// program file is never missing: it gets a second name P.old first, then the
// checked download is renamed over it.
#pragma once

#include <chrono>
#include <string>

#include "base/bytes.hpp"
#include "base/random.hpp"
#include "updatetools/download_seams.hpp"
#include "updatetools/downloader.hpp"
#include "updatetools/update_client.hpp"

namespace vez::updatetools {

inline constexpr std::chrono::seconds kUpdateWaitBase{60};
inline constexpr std::int64_t kUpdateWaitSpreadSeconds = 599;
inline constexpr unsigned kProgramFileMode = 0755;

// 60 s plus a random whole number of seconds from 0 to 599.
std::chrono::seconds updateWait(base::Random& random);

// A download is worth it only for a higher version whose hash differs from
// the running file's.
bool wantsUpdate(const std::string& ownVersion, const std::string& ownHash, const ProgramInfo& offer);

struct UpdateSettings {
  std::string programPath;   // P: absolute path of the running program file
  std::string programID;     // this program's name on the server
  std::string version;       // this program's version
  base::Bytes publicKeyPem;  // the publisher's public key; empty refuses every update
};

// P.download and P.old.
std::string downloadPathOf(const std::string& programPath);
std::string oldPathOf(const std::string& programPath);

// Keeps P as P.old (a hard link, replacing an older P.old), then renames the
// download over P with mode 0755. On failure P is the file it was.
base::Status swapProgram(DownloadFiles& files, const std::string& programPath);

class Updater {
 public:
  // Collaborators are borrowed and must outlive the updater.
  Updater(UpdateClient& client, Downloader& downloader, DownloadFiles& files, UpdateSettings settings);

  // True after the program file was replaced; every other outcome is logged
  // and leaves P as it was.
  bool UpdateSelf();

 private:
  // Whether the publisher signed offer as this program at its version and
  // hash; a refusal is logged with its reason.
  bool publisherSigned(const ProgramInfo& offer) const;

  UpdateClient& client_;
  Downloader& downloader_;
  DownloadFiles& files_;
  UpdateSettings settings_;
};

}  // namespace vez::updatetools
