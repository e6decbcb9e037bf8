// The desktop core's command and HTTP seams on Linux.
#pragma once

#include <chrono>
#include <string>

#include "desk/seams.hpp"
#include "platform/posix/process_runner.hpp"

namespace vez::desk::app {

// Runs a program as this user with a time limit (the NAT test takes ~30 s).
class TimedRunner final : public OutputRunner {
 public:
  explicit TimedRunner(std::chrono::milliseconds limit) : runner_(limit) {}
  base::Result<std::string> run(const base::CommandLine& argv) override { return runner_.capture(argv); }

 private:
  platform::ProcessRunner runner_;
};

// Runs the program directly when already root, otherwise through pkexec,
// which asks for the administrator password with the message of the polkit
// action installed beside the program. No shell: every value stays one
// argument whatever characters it holds.
class PkexecRunner final : public PrivilegedRunner {
 public:
  // The password dialog waits for a person; the daemon's start takes seconds.
  static constexpr std::chrono::minutes kLimit{5};
  // pkexec's statuses for a dismissed dialog and for refused authorisation.
  static constexpr int kDismissed = 126;
  static constexpr int kNotAuthorized = 127;

  PkexecRunner() : runner_(kLimit) {}
  base::Result<std::string> run(const base::CommandLine& argv, const std::string& prompt) override;

 private:
  platform::ProcessRunner runner_;
};

// GET to 127.0.0.1 with short time-outs.
class HttplibLoopback final : public LoopbackHttp {
 public:
  base::Result<HttpReply> get(std::uint16_t port, const std::string& path, std::size_t maxBody) override;
};

}  // namespace vez::desk::app
