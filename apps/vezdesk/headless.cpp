// The file transfer without a window: "serve" receives every offer into one
// folder, "send" offers one file and serves it until the receiver has it.
// Both run the same transfer core as the window, on a loop thread of their
// own, and print every event as one JSON line on standard output.
#include "apps/vezdesk/headless.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "apps/vezdesk/transfer_runtime.hpp"
#include "base/logger.hpp"

namespace vez::desk::app {

namespace {

// Exit statuses of the words (also in headlessUsage()).
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;
constexpr int kExitCancelled = 4;
constexpr int kExitTimedOut = 5;

constexpr int kDefaultIdleSeconds = 60;
constexpr std::chrono::seconds kWatchEvery{1};

struct Options {
  std::vector<std::string> words;  // positional arguments after the word
  std::map<std::string, std::string> values;
  std::string error;

  std::string get(const std::string& name, const std::string& fallback = "") const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

// "--name value" and "--name=value"; every option takes a value except --debug.
Options parseOptions(int argc, char** argv, std::initializer_list<const char*> known) {
  Options out;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      out.words.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool inline_ = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_ = true;
    }
    bool isKnown = name == "debug";
    for (const char* k : known) isKnown = isKnown || name == k;
    if (!isKnown) {
      out.error = "unknown option --" + name;
      return out;
    }
    if (name != "debug" && !inline_) {
      if (i + 1 >= argc) {
        out.error = "--" + name + " needs a value";
        return out;
      }
      value = argv[++i];
    }
    out.values[name] = value;
  }
  return out;
}

std::optional<int> numberIn(const std::string& text, int low, int high) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < low || v > high) return std::nullopt;
  return static_cast<int>(v);
}

// Prints each event as {"event": name, "payload": ...} and lets the word
// watch them. Called on the loop thread and on gRPC threads.
class JsonLineEvents final : public EventSink {
 public:
  using Watcher = std::function<void(std::string_view, const nlohmann::json&)>;
  void watch(Watcher watcher) { watcher_ = std::move(watcher); }

  void emit(std::string_view name, const nlohmann::json& payload) override {
    nlohmann::json line{{"event", name}, {"payload", payload}};
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    {
      std::lock_guard lock(mutex_);
      std::fprintf(stdout, "%s\n", text.c_str());
      std::fflush(stdout);
    }
    if (watcher_) watcher_(name, payload);
  }

 private:
  std::mutex mutex_;
  Watcher watcher_;
};

// The first status wins; the word's main thread waits for it.
class Outcome {
 public:
  void finish(int status) {
    if (!done_.exchange(true)) promise_.set_value(status);
  }
  int wait() { return promise_.get_future().get(); }

 private:
  std::atomic<bool> done_{false};
  std::promise<int> promise_;
};

// Set by SIGINT/SIGTERM/SIGHUP. A handler rather than a blocking watcher
// thread: libraries of the window program start threads before main, and a
// signal may land on any of them.
volatile std::sig_atomic_t gStopSignal = 0;

void onStopSignal(int signal) { gStopSignal = signal; }

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

// Calls tick on the loop every kWatchEvery until the process ends.
void every(platform::EventLoop& loop, std::function<void()> tick) {
  loop.after(kWatchEvery, [&loop, tick = std::move(tick)]() mutable {
    tick();
    every(loop, std::move(tick));
  });
}

struct Common {
  int port = kFileServicePort;
  int peerPort = kFileServicePort;
  int idleSeconds = kDefaultIdleSeconds;
  std::string listen;
};

std::optional<Common> commonOptions(const Options& options) {
  Common c;
  auto port = numberIn(options.get("port", std::to_string(kFileServicePort)), 0, 65535);
  auto peerPort = numberIn(options.get("peer-port", port ? std::to_string(*port) : ""), 1, 65535);
  auto idle = numberIn(options.get("idle", std::to_string(kDefaultIdleSeconds)), 1, 86'400);
  if (!port || !peerPort || !idle) return std::nullopt;
  c.port = *port;
  c.peerPort = *peerPort;
  c.idleSeconds = *idle;
  c.listen = options.get("listen", "0.0.0.0") + ":" + std::to_string(c.port);
  if (options.values.count("debug")) base::Logger::instance().setDebug(true);
  return c;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "vezdesk: %s\n%s", message.c_str(), headlessUsage().c_str());
  return kExitUsage;
}

bool startService(TransferRuntime& rt, JsonLineEvents& events, const Common& c) {
  auto port = rt.start(c.listen);
  if (!port) {
    std::fprintf(stderr, "vezdesk: %s\n", port.message().c_str());
    return false;
  }
  events.emit("Listening", {{"Port", *port}});
  return true;
}

int runServe(int argc, char** argv) {
  Options options = parseOptions(argc, argv, {"inbox", "port", "peer-port", "listen", "idle"});
  if (!options.error.empty()) return usageError(options.error);
  auto common = commonOptions(options);
  if (!common || !options.words.empty()) return usageError("serve: bad arguments");
  std::string inbox = options.get("inbox");
  struct stat st {};
  if (inbox.empty() || ::stat(inbox.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return usageError("serve: --inbox must name an existing folder");
  }
  Outcome outcome;
  catchStopSignals();
  JsonLineEvents events;
  TransferRuntime rt(events, common->peerPort);

  // The loop thread alone touches these.
  std::optional<FileDescriptor> current;
  auto lastActivity = rt.clock().now();
  events.watch([&](std::string_view name, const nlohmann::json&) {
    if (name == "ReceiveProgress") lastActivity = rt.clock().now();
  });
  rt.transfer().service().setOfferListener([&](const FileDescriptor& offer) {
    // The name is one plain path element (checked with the offer), so the
    // target stays inside the inbox; the write refuses to follow a link.
    std::string target = inbox + "/" + offer.FileName;
    rt.loop().post([&, offer, target] {
      current = offer;
      lastActivity = rt.clock().now();
      rt.transfer().ReceiveFile(offer, target, [&, offer, target](bool complete) {
        events.emit("Received", {{"FileName", offer.FileName}, {"Path", target}, {"Complete", complete}});
        current.reset();
      });
    });
  });
  // Nobody watches a headless download: one that has stalled (the sender went
  // away) is cancelled, so that the sender can offer it again and resume.
  auto idle = std::chrono::seconds(common->idleSeconds);
  every(rt.loop(), [&] {
    if (gStopSignal) outcome.finish(kExitDone);
    if (current && rt.transfer().state().receiving && rt.clock().now() - lastActivity > idle) {
      base::logItems("serve: no progress for", common->idleSeconds, "s, cancelling", current->FileName);
      rt.transfer().CancelReceive(*current);
      lastActivity = rt.clock().now();
    }
  });
  if (!startService(rt, events, *common)) return kExitFailed;
  int status = outcome.wait();
  rt.stop();
  return status;
}

int runSend(int argc, char** argv) {
  Options options = parseOptions(argc, argv, {"port", "peer-port", "listen", "idle", "name", "from"});
  if (!options.error.empty()) return usageError(options.error);
  auto common = commonOptions(options);
  if (!common || options.words.size() != 2) return usageError("send: needs <peer virtual IP> <file>");
  const std::string peer = options.words[0];
  Outcome outcome;
  catchStopSignals();
  JsonLineEvents events;
  TransferRuntime rt(events, common->peerPort);
  // The full path names the file on both sides, as a file dialog gives it.
  std::error_code ignored;
  std::string path = std::filesystem::absolute(options.words[1], ignored).lexically_normal().string();
  auto descriptor = rt.transfer().GetFileDescriptor(options.get("from"), options.get("name"), path);
  if (!descriptor) {
    std::fprintf(stderr, "vezdesk: send: %s\n", descriptor.message().c_str());
    return kExitFailed;
  }
  const auto size = static_cast<std::uint32_t>(descriptor->FileSize);

  bool taken = false;  // loop thread only, like everything below
  auto lastActivity = rt.clock().now();
  events.watch([&](std::string_view name, const nlohmann::json& payload) {
    lastActivity = rt.clock().now();
    // The zero report at the offer itself does not count; the receiver's do.
    if (name == "SendProgress" && taken && payload["Value"] == size && payload["Max"] == size) {
      outcome.finish(kExitDone);
    }
    if (name == "CancelSend") outcome.finish(kExitCancelled);
  });
  rt.loop().post([&] {
    rt.transfer().SendFile(peer, *descriptor, [&](const SendFailure* failure) {
      if (failure) {
        std::fprintf(stderr, "vezdesk: send: %s\n", failure->message.c_str());
        outcome.finish(failure->code == kCodeBusy ? kExitRefused : kExitFailed);
        return;
      }
      taken = true;
      lastActivity = rt.clock().now();
    });
  });
  auto idle = std::chrono::seconds(common->idleSeconds);
  every(rt.loop(), [&] {
    if (gStopSignal) outcome.finish(kExitCancelled);
    if (rt.clock().now() - lastActivity > idle) {
      std::fprintf(stderr, "vezdesk: send: nothing happened for %d s\n", common->idleSeconds);
      outcome.finish(kExitTimedOut);
    }
  });
  if (!startService(rt, events, *common)) return kExitFailed;
  int status = outcome.wait();
  rt.stop();
  return status;
}

}  // namespace

int runHeadless(int argc, char** argv) {
  std::string word = argc > 1 ? argv[1] : "";
  if (word == "serve") return runServe(argc, argv);
  if (word == "send") return runSend(argc, argv);
  return usageError("unknown word \"" + word + "\"");
}

std::string headlessUsage() {
  return "\nWithout a window (file transfer over the virtual network; events print as JSON lines):\n"
         "       vezdesk serve --inbox DIR [--port N] [--idle S]\n"
         "                  receive every file offered to this desktop into DIR (never outside it);\n"
         "                  a download without progress for S seconds (default 60) is cancelled,\n"
         "                  and the same file offered again resumes; runs until interrupted\n"
         "       vezdesk send PEER FILE [--name TEXT] [--port N] [--peer-port N] [--idle S]\n"
         "                  offer FILE to the desktop at virtual address PEER and serve its slices\n"
         "                  until the receiver has all of it\n"
         "       common:    --port N       file-service port to listen on (default 6238, 0 = any free)\n"
         "                  --peer-port N  the peer's file-service port (default: --port)\n"
         "                  --listen ADDR  address to listen on (default 0.0.0.0)\n"
         "                  --debug        log every retried slice\n"
         "       send exits 0 once the receiver has every byte, 3 when the receiver is busy,\n"
         "       4 when either side cancels, 5 after S seconds (default 60) without any event,\n"
         "       1 on other failures and 2 on bad arguments\n";
}

}  // namespace vez::desk::app
