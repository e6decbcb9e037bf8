/*
 * Replaces the running program's file with a newer published one. UpdateSelf asks for the offer,
 * compares it with the running file, checks the signed note, downloads, checks the fetched bytes
 * and swaps them in. Each step returns false on failure, so swapProgram is reached only after
 * every check has passed. It changes the file on disk and does not restart the program.
 */
#include "updatetools/updater.hpp"

#include "base/logger.hpp"
#include "updatetools/publish_note.hpp"
#include "updatetools/signature.hpp"
#include "updatetools/version.hpp"

namespace vez::updatetools {

std::chrono::seconds updateWait(base::Random& random) {
  // Gives 60 to 659 seconds, so programs started together do not all ask at once.
  return kUpdateWaitBase + std::chrono::seconds(random.between(0, kUpdateWaitSpreadSeconds));
}

bool wantsUpdate(const std::string& ownVersion, const std::string& ownHash, const ProgramInfo& offer) {
  // An equal or lower version is turned down even when its hash differs.
  return compareStrVer(offer.Version, ownVersion) == 1 && offer.ProgramHash != ownHash;
}

std::string downloadPathOf(const std::string& programPath) { return programPath + ".download"; }
std::string oldPathOf(const std::string& programPath) { return programPath + ".old"; }

// The order matters. The old second name goes first, since a hard link cannot be made over an
// existing name. The link is made before the rename, so the replaced file stays reachable under
// it.
base::Status swapProgram(DownloadFiles& files, const std::string& programPath) {
  const std::string old = oldPathOf(programPath);
  const std::string download = downloadPathOf(programPath);
  if (auto st = files.remove(old); !st) return st;
  if (auto st = files.link(programPath, old); !st) return st;
  // Set before the rename, so the program path never names a file that lacks its execute
  // permission.
  if (auto st = files.chmod(download, kProgramFileMode); !st) return st;
  return files.rename(download, programPath);
}

Updater::Updater(UpdateClient& client, Downloader& downloader, DownloadFiles& files, UpdateSettings settings)
    : client_(client), downloader_(downloader), files_(files), settings_(std::move(settings)) {}

bool Updater::publisherSigned(const ProgramInfo& offer) const {
  // Checked before any log line shows it: a hostile answer writes no lines of its own.
  if (!noteValue(offer.Version)) {
    base::logItems("an update offer with an unusable version text refused");
    return false;
  }
  if (settings_.publicKeyPem.empty()) {
    base::logItems("version", offer.Version,
                   "is published, but no publisher public key is set (VEZ_UPDATE_PUBKEY): update refused");
    return false;
  }
  // The server's word on name and version counts only as far as the
  // publisher signed it: a signed older build or another program offered as
  // this program's next version is refused before anything is fetched.
  const PublishNote expected{settings_.programID, offer.Version, offer.ProgramHash};
  if (auto st = CheckPublishNote(offer.PublishNote, expected, settings_.publicKeyPem); !st) {
    base::logItems("update to", offer.Version, "refused:", st.message());
    return false;
  }
  return true;
}

bool Updater::UpdateSelf() {
  auto offer = client_.CheckProgram(settings_.programID);
  if (!offer) {
    base::debugItems("CheckProgram:", offer.message());
    return false;
  }
  auto running = files_.read(settings_.programPath);
  if (!running) {
    base::logItems("cannot read the program file:", running.message());
    return false;
  }
  // wantsUpdate runs first, so an offer that is not newer ends quietly, without a refusal in the
  // log.
  if (!wantsUpdate(settings_.version, ProgramHash(*running), *offer) || !publisherSigned(*offer))
    return false;
  base::logItems("发现新版本，正在更新程序...");
  const std::string download = downloadPathOf(settings_.programPath);
  if (auto st = downloader_.Download(offer->DownloadURL, download); !st) {
    base::logItems("download of", offer->DownloadURL, "failed:", st.message());
    return false;
  }
  // Hashes what was written to disk, the same file swapProgram will rename, and does so before the
  // program path is touched.
  auto fetched = files_.read(download);
  const bool hashOk = fetched && ProgramHash(*fetched) == offer->ProgramHash;
  auto signOk = CheckProgramSign(offer->ProgramHash, offer->SignData, settings_.publicKeyPem);
  if (!hashOk || !signOk) {
    // The signature's message is added only when the hash matched; otherwise the hash is the
    // reason.
    base::logItems("程序下载成功，但哈希检验失败.", hashOk ? signOk.message() : "");
    return false;
  }
  if (auto st = swapProgram(files_, settings_.programPath); !st) {
    base::logItems("cannot replace the program file:", st.message());
    return false;
  }
  base::logItems("程序已更新到最新版本。");
  return true;
}

}  // namespace vez::updatetools
