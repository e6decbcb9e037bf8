// Plays N members of a network against one `vezserver router` on loopback
// and reports what the router handled: pulses answered per second,
// introductions (AskConnection) per second, the router's CPU time and
// resident memory, and how late pulse answers came while introductions were
// going out. Members pulse at the nodes' rate once answered (every 20 to 39
// s, the first pulses spread over --join seconds) and answer every
// introduction with a ConnectionAnswer to the introduced member, as nodes
// do. Only loopback addresses are used, each member on one of its own (the
// router bounds members and introductions per IP); the router is started and
// ended here, by its own process id.
//
//   router_load --router build/apps/servers/vezserver --members 1000 --group-size 1000 --seconds 75
//
// A run longer than the router's re-introduction interval (60 s) includes
// one round of re-introducing every pair of every group; the "steady" line
// counts only the seconds after the joins (--join + 5 s on), so it shows the
// re-introduction cost alone. --tick S passes --introduction-tick S to the
// router (60: the whole round in one burst, for comparison).
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "udp/slice.hpp"
#include "wire/ip_port_address.hpp"
#include "wire/peerinfo.hpp"
#include "wire/udp_msg.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vez::wire::MessageType;

constexpr int kPulseMinSeconds = 20;  // nodes pulse 20 to 39 s apart once answered
constexpr int kPulseMaxSeconds = 39;
constexpr auto kStartWait = 30s;
constexpr auto kReportEvery = 10s;
constexpr int kMaxEvents = 256;

struct Options {
  std::string router;
  int members = 100;
  int groupSize = 100;
  int seconds = 75;
  int joinSeconds = 10;
  int tick = 0;  // 0: the router's default
};

struct Member {
  int fd = -1;
  std::uint16_t port = 0;
  vez::base::Bytes pulse;  // framed RouterPulse
  Clock::time_point sentAt{};
  bool waiting = false;
};

struct Totals {
  std::uint64_t pulsesSent = 0;
  std::uint64_t pulseAnswers = 0;
  std::uint64_t introductions = 0;
  std::uint64_t answersDelivered = 0;  // ConnectionAnswer between members
  double maxAnswerMs = 0;
  std::vector<std::uint64_t> introPerSecond;
  std::vector<double> answerMsPerSecond;  // the latest pulse answer of each second
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "router_load: %s\n", what.c_str());
  std::exit(1);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--router") {
      o.router = value;
    } else if (key == "--members") {
      o.members = std::stoi(value);
    } else if (key == "--group-size") {
      o.groupSize = std::stoi(value);
    } else if (key == "--seconds") {
      o.seconds = std::stoi(value);
    } else if (key == "--join") {
      o.joinSeconds = std::stoi(value);
    } else if (key == "--tick") {
      o.tick = std::stoi(value);
    } else {
      die("unknown option " + key);
    }
  }
  if (o.router.empty() || o.members < 2 || o.groupSize < 2 || o.seconds < 1) {
    die("usage: router_load --router VEZSERVER [--members N] [--group-size G] [--seconds S] [--join S] "
        "[--tick S]");
  }
  return o;
}

vez::base::Bytes framed(const vez::base::Bytes& message) {
  auto header = vez::udp::sliceHeader(message.size(), 0, 0, 0);
  // Sized once and filled: g++ 12 warns falsely on an insert after a short copy.
  vez::base::Bytes out(header.size() + message.size());
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(message.begin(), message.end(), out.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return out;
}

sockaddr_in loopback(std::uint16_t port, std::uint32_t host = INADDR_LOOPBACK) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(host);
  return a;
}

// Member i sends from 127.1.0.0 + i + 1, an address of its own as if behind a
// NAT of its own: the router bounds what it admits and sends per IP.
constexpr std::uint32_t kMemberHosts = 0x7f010000;

Member makeMember(int index, const Options& o, int epollFd) {
  Member m;
  m.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m.fd < 0) die(fmt::format("socket {}: {} (raise ulimit -n)", index, std::strerror(errno)));
  // A member's buffer holds a whole group's introductions; as root beyond
  // net.core.rmem_max, which would cap it and drop pulse answers here.
  int size = 4 << 20;
  if (::setsockopt(m.fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(m.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a = loopback(0, kMemberHosts + static_cast<std::uint32_t>(index) + 1);
  if (::bind(m.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    die("bind: " + std::string(std::strerror(errno)));
  socklen_t len = sizeof a;
  ::getsockname(m.fd, reinterpret_cast<sockaddr*>(&a), &len);
  m.port = ntohs(a.sin_port);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u32 = static_cast<std::uint32_t>(index);
  ::epoll_ctl(epollFd, EPOLL_CTL_ADD, m.fd, &ev);

  const int inGroup = index % o.groupSize;
  vez::wire::Peerinfo self;
  self.Group = 0x5a00000000000000ull + static_cast<std::uint64_t>(index / o.groupSize);
  self.Mask = 16;
  self.IP = fmt::format("10.8.{}.{}", inGroup / 250, inGroup % 250 + 1);
  self.Mac = {0x02,
              0x00,
              static_cast<std::uint8_t>(index >> 24),
              static_cast<std::uint8_t>(index >> 16),
              static_cast<std::uint8_t>(index >> 8),
              static_cast<std::uint8_t>(index)};
  self.LocalURL = {fmt::format("192.0.2.1:{}", m.port)};
  vez::wire::UdpMsg msg;
  msg.MsgType = MessageType::RouterPulse;
  msg.Payload = self.ToBytes(fmt::format("member-{}", index));
  m.pulse = framed(msg.ToBytes());
  return m;
}

pid_t startRouter(const Options& o, const std::string& dir, int& port) {
  const std::string portFile = dir + "/port";
  pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    int log = ::open((dir + "/router.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    const std::string data = dir + "/data";
    const std::string tick = std::to_string(o.tick);
    std::vector<const char*> args = {
        o.router.c_str(), "router",     "--listen",    "127.0.0.1:0",   "--test-port", "0",
        "--data-dir",     data.c_str(), "--port-file", portFile.c_str()};
    if (o.tick > 0) {
      args.push_back("--introduction-tick");
      args.push_back(tick.c_str());
    }
    args.push_back(nullptr);
    ::execv(o.router.c_str(), const_cast<char* const*>(args.data()));
    ::_exit(127);
  }
  const auto deadline = Clock::now() + kStartWait;
  while (Clock::now() < deadline) {
    std::ifstream in(portFile);
    if (in >> port && port > 0) return pid;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGTERM);
  die("the router did not start within 30 s; see " + dir + "/router.log");
}

// CPU seconds (user + system) and resident MiB of a process, from /proc.
std::pair<double, double> usage(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  std::istringstream rest(close == std::string::npos ? "" : text.substr(close + 2));
  std::vector<std::string> fields((std::istream_iterator<std::string>(rest)), {});
  double cpu = 0;
  if (fields.size() > 13) cpu = (std::stod(fields[11]) + std::stod(fields[12])) / ::sysconf(_SC_CLK_TCK);
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  double rss = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024.0;
  }
  return {cpu, rss};
}

class Load {
 public:
  Load(const Options& o, int routerPort) : o_(o), router_(loopback(static_cast<std::uint16_t>(routerPort))) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < o.members; ++i) members_.push_back(makeMember(i, o, epollFd_));
    std::uniform_int_distribution<int> join(0, std::max(1, o.joinSeconds * 1000) - 1);
    start_ = Clock::now();
    for (int i = 0; i < o.members; ++i) due_.push({start_ + std::chrono::milliseconds(join(random_)), i});
    totals_.introPerSecond.assign(static_cast<std::size_t>(o.seconds) + 1, 0);
    totals_.answerMsPerSecond.assign(static_cast<std::size_t>(o.seconds) + 1, 0);
  }
  ~Load() {
    for (auto& m : members_) ::close(m.fd);
    ::close(epollFd_);
  }

  // Runs until the end of the run; calls report every kReportEvery.
  template <class Report>
  void run(Report report) {
    const auto end = start_ + std::chrono::seconds(o_.seconds);
    auto nextReport = start_ + kReportEvery;
    epoll_event events[kMaxEvents];
    while (Clock::now() < end) {
      sendDue();
      auto wake = std::min({end, nextReport, due_.empty() ? end : due_.top().first});
      int ms = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count()));
      int n = ::epoll_wait(epollFd_, events, kMaxEvents, std::min(ms, 100));
      for (int i = 0; i < n; ++i) drain(static_cast<int>(events[i].data.u32));
      if (Clock::now() >= nextReport) {
        report(totals_, Clock::now() - start_);
        nextReport += kReportEvery;
      }
    }
  }
  const Totals& totals() const { return totals_; }

 private:
  using Due = std::pair<Clock::time_point, int>;

  void sendDue() {
    const auto now = Clock::now();
    std::uniform_int_distribution<int> gap(kPulseMinSeconds * 1000, kPulseMaxSeconds * 1000);
    while (!due_.empty() && due_.top().first <= now) {
      const int i = due_.top().second;
      due_.pop();
      Member& m = members_[static_cast<std::size_t>(i)];
      ::sendto(m.fd, m.pulse.data(), m.pulse.size(), 0, reinterpret_cast<const sockaddr*>(&router_),
               sizeof router_);
      ++totals_.pulsesSent;
      m.sentAt = now;
      m.waiting = true;
      due_.push({now + std::chrono::milliseconds(gap(random_)), i});
    }
  }

  void drain(int index) {
    Member& m = members_[static_cast<std::size_t>(index)];
    std::uint8_t buffer[2048];
    for (;;) {
      ssize_t n = ::recv(m.fd, buffer, sizeof buffer, 0);
      if (n <= static_cast<ssize_t>(vez::udp::kSliceHeaderBytes)) return;
      auto msg = vez::wire::bytesToUdpMsgView(
          vez::base::ByteView(buffer + vez::udp::kSliceHeaderBytes, static_cast<std::size_t>(n) - 6));
      if (!msg) continue;
      if (msg->MsgType == MessageType::ReplyPulse && m.waiting) {
        ++totals_.pulseAnswers;
        m.waiting = false;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m.sentAt).count();
        totals_.maxAnswerMs = std::max(totals_.maxAnswerMs, ms);
        const std::size_t second = secondOfRun();
        if (second < totals_.answerMsPerSecond.size())
          totals_.answerMsPerSecond[second] = std::max(totals_.answerMsPerSecond[second], ms);
      } else if (msg->MsgType == MessageType::AskConnection) {
        ++totals_.introductions;
        const std::size_t second = secondOfRun();
        if (second < totals_.introPerSecond.size()) ++totals_.introPerSecond[second];
        answer(m, *msg);
      } else if (msg->MsgType == MessageType::ConnectionAnswer) {
        ++totals_.answersDelivered;
      }
    }
  }

  std::size_t secondOfRun() const {
    return static_cast<std::size_t>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count()));
  }

  // The introduced member's address is the record's UDPUrl ("127.1.x.y:port").
  void answer(const Member& m, const vez::wire::UdpMsgView& msg) {
    vez::wire::Peerinfo peer;
    peer.FromBytes(msg.Payload);
    const auto at = vez::wire::endpointOf(peer.UDPUrl);
    if (!at || !at->ip.isV4()) return;
    vez::wire::UdpMsg reply;
    reply.MsgType = MessageType::ConnectionAnswer;
    reply.Payload = vez::base::toBytes("member");
    const auto bytes = framed(reply.ToBytes());
    const sockaddr_in to = loopback(at->port, at->ip.v4Value());
    ::sendto(m.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  const Options& o_;
  sockaddr_in router_;
  int epollFd_ = -1;
  std::vector<Member> members_;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;
  std::mt19937 random_{7};
  Clock::time_point start_;
  Totals totals_;
};

// CPU seconds of this process: when it nears 100 % the generator, not the
// router, limits what is measured (answers wait in the members' sockets).
double ownCpuSeconds() {
  rusage own{};
  ::getrusage(RUSAGE_SELF, &own);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(own.ru_utime) + seconds(own.ru_stime);
}

// The seconds after the joins: introductions per minute and in the busiest
// second, and the latest pulse answer, while only re-introductions run.
void steadyReport(const Options& o, const Totals& t) {
  const std::size_t from = static_cast<std::size_t>(o.joinSeconds) + 5;
  const std::size_t to = static_cast<std::size_t>(o.seconds);  // the last second is partial
  if (to <= from) return;
  std::uint64_t intros = 0;
  std::uint64_t peak = 0;
  double answerMs = 0;
  for (std::size_t s = from; s < to; ++s) {
    intros += t.introPerSecond[s];
    peak = std::max(peak, t.introPerSecond[s]);
    answerMs = std::max(answerMs, t.answerMsPerSecond[s]);
  }
  const double minutes = static_cast<double>(to - from) / 60.0;
  std::printf(
      "steady (s %zu-%zu): %.0f introductions/min, peak %llu in one second; latest pulse answer %.1f ms\n",
      from, to, static_cast<double>(intros) / minutes, static_cast<unsigned long long>(peak), answerMs);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, o.members + 256));
  ::setrlimit(RLIMIT_NOFILE, &files);
  char pattern[] = "/tmp/vez-router-load.XXXXXX";
  if (!::mkdtemp(pattern)) die("mkdtemp");
  const std::string dir = pattern;
  int port = 0;
  const pid_t router = startRouter(o, dir, port);
  std::printf("router pid %d on 127.0.0.1:%d; %d members in groups of %d, %d s\n", router, port, o.members,
              o.groupSize, o.seconds);
  std::printf("%6s %12s %12s %10s %10s %10s\n", "t (s)", "pulses/s", "intro/s", "CPU %", "RSS MiB",
              "max ans ms");
  auto [cpu0, rss0] = usage(router);
  double lastCpu = cpu0;
  std::uint64_t lastPulses = 0;
  std::uint64_t lastIntros = 0;
  double lastT = 0;
  {
    Load load(o, port);
    load.run([&](const Totals& t, Clock::duration elapsed) {
      const double now = std::chrono::duration<double>(elapsed).count();
      auto [cpu, rss] = usage(router);
      const double span = now - lastT;
      std::printf("%6.0f %12.1f %12.1f %10.1f %10.1f %10.1f\n", now, (t.pulseAnswers - lastPulses) / span,
                  (t.introductions - lastIntros) / span, 100.0 * (cpu - lastCpu) / span, rss, t.maxAnswerMs);
      std::fflush(stdout);
      lastCpu = cpu;
      lastPulses = t.pulseAnswers;
      lastIntros = t.introductions;
      lastT = now;
    });
    const Totals& t = load.totals();
    auto [cpu, rss] = usage(router);
    const auto peak = *std::max_element(t.introPerSecond.begin(), t.introPerSecond.end());
    std::printf(
        "total: %llu pulses sent, %llu answered; %llu introductions (peak %llu/s), %llu answers between "
        "members; router CPU %.2f s (%.1f%% of the run), RSS %.1f MiB; latest pulse answer %.1f ms; "
        "this generator's CPU %.1f%% of the run\n",
        static_cast<unsigned long long>(t.pulsesSent), static_cast<unsigned long long>(t.pulseAnswers),
        static_cast<unsigned long long>(t.introductions), static_cast<unsigned long long>(peak),
        static_cast<unsigned long long>(t.answersDelivered), cpu - cpu0, 100.0 * (cpu - cpu0) / o.seconds,
        rss, t.maxAnswerMs, 100.0 * ownCpuSeconds() / o.seconds);
    steadyReport(o, t);
  }
  ::kill(router, SIGTERM);
  for (int i = 0; i < 100 && ::waitpid(router, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
  if (::waitpid(router, nullptr, WNOHANG) == 0) {
    ::kill(router, SIGKILL);
    ::waitpid(router, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
