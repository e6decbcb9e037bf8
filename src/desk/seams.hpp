// What the desktop core asks of its host: dialogs, command runners and the
// loopback HTTP query. The window program supplies the real ones; tests supply
// fakes. Every method may be called from a worker thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/command_runner.hpp"
#include "base/result.hpp"

namespace vez::desk {

struct FileFilter {
  std::string name;     // shown to the user, e.g. "Pictures"
  std::string pattern;  // e.g. "*.png;*.jpg"
};

struct FileDialogRequest {
  std::string folder;
  std::string fileName;
  std::string title;
  std::vector<FileFilter> filters;
  bool canCreateFolders = false;
  // Save dialogs: ask before an existing file is chosen. Off where the
  // program resumes into the file instead of replacing it.
  bool confirmOverwrite = true;
};

// The one button of a message box: the platform's "OK", not "Yes" (nothing is asked).
inline constexpr const char* kOkButton = "确定";

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Modal boxes with the single button kOkButton; the label pressed, or "" when the box failed.
  virtual std::string errorBox(const std::string& title, const std::string& message) = 0;
  virtual std::string infoBox(const std::string& title, const std::string& message) = 0;
  // The chosen path, "" when the user cancelled, an error when the dialog itself failed.
  virtual base::Result<std::string> openFile(const FileDialogRequest& request) = 0;
  virtual base::Result<std::string> saveFile(const FileDialogRequest& request) = 0;
};

// Runs a program as the desktop's own user (never through a shell) and gives
// its standard output and error together; an error when it cannot run, fails
// or overruns its time limit.
class OutputRunner {
 public:
  virtual ~OutputRunner() = default;
  virtual base::Result<std::string> run(const base::CommandLine& argv) = 0;
};

// Runs a program with administrator rights after asking for them with the
// prompt; a refused or cancelled password dialog is an error.
class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;
  virtual base::Result<std::string> run(const base::CommandLine& argv, const std::string& prompt) = 0;
};

struct HttpReply {
  int status = 0;
  std::string body;  // at most the maxBody bytes asked for
};

// The three status paths answer a few bytes.
inline constexpr std::size_t kMaxStatusBody = 1024;
// The peer list of a large network; what is beyond it is not shown anyway.
inline constexpr std::size_t kMaxPeerListBody = 64 * 1024;

// One GET to 127.0.0.1:port; never any other host. The body is cut at maxBody.
class LoopbackHttp {
 public:
  virtual ~LoopbackHttp() = default;
  virtual base::Result<HttpReply> get(std::uint16_t port, const std::string& path, std::size_t maxBody) = 0;
};

}  // namespace vez::desk
