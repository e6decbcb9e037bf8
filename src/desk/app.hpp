// The desktop's application object: every operation the page calls by name.
// Operations never fail towards the page: errors become a message box, an
// empty text, 0 or false, and a log line. Any operation may run on any worker
// thread at the same time as the others.
#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/clock.hpp"
#include "base/file_store.hpp"
#include "base/random.hpp"
#include "config/paths.hpp"
#include "desk/event_sink.hpp"
#include "desk/seams.hpp"

namespace vez::desk {

// The node's parameter file, in the cache folder (or the program folder).
inline constexpr const char* kIniDatName = "ini.dat";

// Collaborators of App; each must outlive it.
struct AppDeps {
  base::FileStore& files;
  Dialogs& dialogs;
  EventSink& events;
  OutputRunner& runner;          // TestNatType, ShowLog
  PrivilegedRunner& privileged;  // start and stop of the daemon
  LoopbackHttp& http;            // the daemon's status interface
  base::Random& random;
  const base::Clock& clock;
  std::string programDir;  // "" keeps names relative to the working directory
};

// A text written by one operation and read by others on other threads.
class SharedText {
 public:
  std::string get() const {
    auto p = std::atomic_load(&text_);
    return p ? *p : std::string();
  }
  void set(std::string value) {
    std::atomic_store(&text_, std::make_shared<const std::string>(std::move(value)));
  }

 private:
  std::shared_ptr<const std::string> text_;
};

class App {
 public:
  explicit App(AppDeps deps);

  // Service control.
  std::string StartVeznet(const std::string& group, const std::string& address, const std::string& encryption,
                          const std::string& tcpPorts, const std::string& udpPorts);
  std::string StopVeznet(const std::string& group);
  int StatusVeznet(const std::string& group);
  int IsPulseRunning(const std::string& group);
  std::string GetVirtualIP(const std::string& group);
  void ClearIP(const std::string& group);
  int GetpidFromLockFile(const std::string& group);
  void SaveGroupName(const std::string& group);
  std::string GetLastGroupName();
  std::string CreateGUID();
  // The NAT test of veznet; when it cannot run, why, the NAT type the
  // routers reported to the node of group, and how to get the full test.
  std::string TestNatType(const std::string& group);
  // While the node of group runs: its NAT type as the routers reported it and
  // the first kShownPeers peers with their path, as JSON for the main screen.
  nlohmann::json GetNodeInfo(const std::string& group);
  static constexpr std::size_t kShownPeers = 5;
  std::string ShowLog(const std::string& group, long lineCount);
  void ExportCert();

  // Parameter file import.
  void LoadIniDat();
  void ScanQR();

  // Page helpers.
  void SetAdvURL(const std::string& text);
  void SetAdvImg(const std::string& text);
  std::string ShowErrorMessage(const std::string& title, const std::string& message);
  std::string ShowInfoMessage(const std::string& title, const std::string& message);
  std::string OpenFileDialog(const FileDialogRequest& request);
  std::string OpenSaveFileDialog(const FileDialogRequest& request);

  // Process-wide texts that the file transfer reads.
  std::string lastGroupName() const { return lastGroup_.get(); }
  std::string lastVirtualIP() const { return lastVirtualIP_.get(); }

  const AppDeps& deps() const { return deps_; }
  const config::ProgramPaths& paths() const { return paths_; }

 private:
  std::string veznetPath() const;
  bool readyToStart(const std::string& group);
  nlohmann::json routerNat(const std::string& group);
  std::string cacheFile(const std::string& group, const std::string& suffix) const;
  base::Result<std::uint16_t> statusPort(const std::string& group);
  base::Result<HttpReply> askStatus(const std::string& group, const std::string& path,
                                    std::size_t maxBody = kMaxStatusBody);
  void importPicture(const std::string& path, bool quiet);
  bool writeIniDat(base::ByteView data);

  AppDeps deps_;
  config::ProgramPaths paths_;
  SharedText lastGroup_;
  SharedText lastVirtualIP_;
  SharedText statusProblem_;  // the last status-port failure logged, "" while the port is readable
};

}  // namespace vez::desk
