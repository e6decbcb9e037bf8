// A ScanHost that records what the scanners send and answers with scripted
// send failures, on a fake clock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/timer_queue.hpp"
#include "nat/scan_host.hpp"
#include "vez_test/fake_clock.hpp"

namespace vez::nat::testing {

using namespace std::chrono_literals;

// Tests steer it through the public fields and may change them between steps; the next call from a
// scanner sees the new value.
class FakeScanHost final : public ScanHost {
 public:
  struct Sent {
    std::string address;
    base::TimePoint at;
  };

  std::vector<Sent> sent;                             // every attempt, failed ones included
  std::vector<std::pair<std::string, bool>> notices;  // (peer UDPUrl, start)
  std::vector<std::string> directAnswers;
  std::map<std::string, CompanionIPs> companions;
  std::map<std::string, base::ErrorKind> failures;  // address -> failure of every send to it
  bool socketFull = false;
  bool direct = false;
  std::vector<std::string> own;
  const base::Clock* clock = nullptr;

  base::Result<std::size_t> sendScanDatagram(base::ByteView bytes, const std::string& address) override {
    // Returns before the attempt is recorded, so sends refused by a full socket leave no entry in
    // sent.
    if (socketFull) return base::makeError("would block", base::ErrorKind::kWouldBlock);
    // Without a clock the entry carries the default time point, so tests that sort sends by time
    // need the clock set.
    sent.push_back({address, clock ? clock->now() : base::TimePoint{}});
    auto f = failures.find(address);
    if (f != failures.end()) return base::makeError("refused", f->second);
    return bytes.size();
  }
  void notifyReplyScan(const wire::Peerinfo& peer, bool start) override {
    notices.emplace_back(peer.UDPUrl, start);
  }
  void answerDirectConnection(const std::string& address) override { directAnswers.push_back(address); }
  bool reachedDirectly(const wire::Peerinfo&) const override { return direct; }
  // Calls done before returning, so the scanner has to cope with an answer that arrives inside its
  // own call.
  void fetchCompanions(const std::string& ip, std::function<void(base::Result<CompanionIPs>)> done) override {
    auto it = companions.find(ip);
    if (it == companions.end()) {
      done(base::makeError("IP Lists is empty"));
    } else {
      done(it->second);
    }
  }
  std::vector<std::string> ownAddresses() const override { return own; }
  std::int32_t scanChanId() const override { return 0; }
  const std::string& ownVirtualIP() const override { return vip_; }

  // Counts exact address matches, port included; each comparison adds 0 or 1.
  std::size_t sentTo(const std::string& address) const {
    std::size_t n = 0;
    for (const auto& s : sent) n += s.address == address;
    return n;
  }
  std::size_t noticesOf(bool start) const {
    std::size_t n = 0;
    for (const auto& e : notices) n += e.second == start;
    return n;
  }

 private:
  std::string vip_ = "10.8.0.1";
};

inline wire::Peerinfo scanPeer(int n, const std::string& udpUrl) {
  wire::Peerinfo p;
  p.IP = "10.8.0." + std::to_string(n);
  p.UDPUrl = udpUrl;
  p.Mac = {2, 0, 0, 0, 0, static_cast<std::uint8_t>(n)};
  return p;
}

// Clock, loop and tables of a scanner test; time moves only through step().
struct ScanLoop {
  // host keeps a pointer to this object's own clock, so a ScanLoop must stay in place while it is
  // used.
  ScanLoop() { host.clock = &clock; }
  // Advances in whole ticks and runs the due timers after each, so callbacks see time close to
  // their deadline. A total that is no multiple of the tick is rounded up: 25ms with a 10ms tick
  // moves the clock 30ms.
  void step(base::Duration total, base::Duration tick = 10ms) {
    for (base::Duration done{}; done < total; done += tick) {
      clock.advance(tick);
      // Repeats because a callback may queue work that is due at once; the cap of 1000 rounds
      // keeps a timer that always re-arms itself from hanging the test.
      for (int round = 0; round < 1000 && loop.runDue() > 0; ++round) {
      }
    }
  }
  vez::testing::FakeClock clock;
  // Takes the clock declared above it, so that order must stay.
  base::TimerQueue loop{clock};
  FakeScanHost host;
  ScanTables tables;
};

}  // namespace vez::nat::testing
