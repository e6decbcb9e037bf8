// The node's own work per frame, without the system calls around it: a
// packet read from the device until its datagram is handed to the socket
// (out), and a datagram from the socket until its packet is handed to the
// device (in). Two channels stand for two nodes; the real clocks are used,
// as the node reads them per frame. Argument 0: the network key; 1: the
// peer's random key (asymmetric mode, the key's RSA decryption cached after
// the first datagram). allocs/iter is 0 but for the key renewal of one frame
// in 10,000 under a random key.
//
// The Cold variants evict the caches before each frame (a walk over more
// memory than the last-level cache holds) and time the frame alone: the pass
// a daemon makes after sleeping while other processes ran, which is what a
// lone ping meets.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <chrono>
#include <memory>
#include <string>

#include "alloc_counter.hpp"
#include "base/context.hpp"
#include "base/timer_queue.hpp"
#include "node/channel.hpp"
#include "platform/posix/system_clock.hpp"
#include "vez_test/fake_node_host.hpp"
#include "vez_test/ip_packets.hpp"
#include "vez_test/memory_files.hpp"
#include "vez_test/rsa_key_pairs.hpp"

namespace {

using namespace vez;

constexpr std::uint64_t kGroup = 0x1122334455667788ull;
constexpr const char* kNetworkKey = "0123456789abcdef0123456789abcdef";

std::string ipOf(std::uint8_t n) { return "10.8.0." + std::to_string(n); }
std::string urlOf(std::uint8_t n) { return "198.51.100." + std::to_string(n) + ":5000"; }
tap::MacAddress macOf(std::uint8_t n) { return {2, 0, 0, 0, 0, n}; }

// Keeps the last datagram only, in one reused buffer.
class LastDatagram final : public node::DatagramPort {
 public:
  base::Result<std::size_t> sendTo(base::ByteView bytes, std::string_view /*address*/) override {
    bytes_.assign(bytes.begin(), bytes.end());
    return bytes.size();
  }
  std::uint16_t localPort() const override { return 5000; }
  void reset() override {}
  void close() override {}
  const base::Bytes& bytes() const { return bytes_; }

 private:
  base::Bytes bytes_;
};

class CountingDevice final : public node::RawDevice {
 public:
  base::Status writeRaw(base::ByteView bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    ++writes;
    return {};
  }
  void close() override {}
  std::size_t writes = 0;
};

config::Config networkConfig(bool asymmetric) {
  config::Config cfg;
  cfg.SymmetricKey = kNetworkKey;
  cfg.UseAsymmetricKey = asymmetric;
  return cfg;
}

// Node n (10.8.0.n, MAC 02:00:00:00:00:0n, key pair n) on the real clocks,
// with the frame batch of the fast path.
struct Node {
  Node(std::uint8_t n, bool asymmetric) : number(n), state(networkConfig(asymmetric)) {
    state.OriginGroupStr = "team";
    state.group = kGroup;
    state.vpnip = ipOf(n);
    state.mask = 24;
    state.ownMac = macOf(n);
    state.hasMac = true;
    state.selfPublicKey = testing::rsaKeyPair(n).publicPem;
    channel.batchFrames(true);
    channel.Start(ctx);
    loop.runDue();
  }
  ~Node() { ctx->cancel(); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // peer n known with a confirmed direct path, as after a hole punch.
  void knowDirect(std::uint8_t peer, bool asymmetric) {
    wire::Peerinfo p;
    p.Group = kGroup;
    p.IP = ipOf(peer);
    p.Mask = 24;
    const tap::MacAddress mac = macOf(peer);
    p.Mac.assign(mac.begin(), mac.end());
    p.UDPUrl = urlOf(peer);
    p.UpdateTime = clock.wallNow();
    p.CanDirectConnect = true;
    p.EnableAsymmetric = asymmetric;
    if (asymmetric) p.Publickey = testing::rsaKeyPair(peer).publicPem;
    channel.savePeer(p);
    state.peers.noteReceive(ipOf(peer), clock.wallNow());
  }

  std::uint8_t number;
  platform::SystemClock clock;
  base::TimerQueue loop{clock};
  platform::PooledRandom random;
  testing::MemoryFiles files;
  config::ProgramPaths paths{files, "/opt/vez"};
  LastDatagram port;
  CountingDevice raw;
  testing::FakeNodeHost host;
  keys::CertStore certs{files, "/opt/vez", "/opt/vez/.veznet-cache"};
  node::NodeState state;
  node::VirtualDevice device{node::DeviceType::kTun, ipOf(number) + "/24", state, raw, random};
  cryption::RsaKey privateKey = cryption::RsaKey::parse(testing::rsaKeyPair(number).privatePem);
  std::shared_ptr<base::Context> ctx = base::Context::root();
  node::CommunicationChannel channel{
      0, node::ChannelDeps{state, loop, random, files, paths, port, &device, host, certs, privateKey}};
};

// A 64-byte UDP datagram from node 1 to node 2, as the device gives it.
base::Bytes smallUdpPacket() {
  return testing::ipv4Packet({.source = ipOf(1),
                              .destination = ipOf(2),
                              .protocol = testing::kUdp,
                              .sourcePort = 40000,
                              .destinationPort = 5201,
                              .bodyBytes = 64});
}

// Sends one packet through node 1; the datagram is left in its port.
void sendOne(Node& from, base::ByteView packet) {
  from.device.onRead(packet, [&](base::Bytes& frame) { from.channel.onFrame(frame); });
  from.channel.flushFrames();
}

// Touches every cache line of a buffer larger than this machine's last-level
// cache, in small pages (so the walk also evicts the address translations),
// so that the next frame finds its code, data and page tables in memory only.
class CacheEvictor {
 public:
  CacheEvictor() {
    void* p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    ::madvise(p, kBytes, MADV_NOHUGEPAGE);
    buffer_ = static_cast<char*>(p);
  }
  ~CacheEvictor() {
    if (buffer_ != nullptr) ::munmap(buffer_, kBytes);
  }
  CacheEvictor(const CacheEvictor&) = delete;
  CacheEvictor& operator=(const CacheEvictor&) = delete;
  bool ok() const { return buffer_ != nullptr; }

  void evict() {
    for (std::size_t i = 0; i < kBytes; i += 64) buffer_[i] = static_cast<char>(buffer_[i] + 1);
    benchmark::ClobberMemory();
  }

 private:
  static constexpr std::size_t kBytes = std::size_t{64} << 20;
  char* buffer_ = nullptr;
};

// Times fn alone, after evicting the caches, for each iteration.
template <typename Fn>
void timeCold(benchmark::State& state, Fn fn) {
  CacheEvictor caches;
  if (!caches.ok()) {
    state.SkipWithError("no memory for the cache walk");
    return;
  }
  for (auto _ : state) {
    caches.evict();
    const auto start = std::chrono::steady_clock::now();
    fn();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_FrameOut(benchmark::State& state) {
  const bool asymmetric = state.range(0) != 0;
  Node a(1, asymmetric);
  a.knowDirect(2, asymmetric);
  const base::Bytes packet = smallUdpPacket();
  sendOne(a, packet);
  if (a.port.bytes().empty()) state.SkipWithError("no datagram left node 1");
  bench::AllocationCounter allocs;
  for (auto _ : state) sendOne(a, packet);
  allocs.report(state);
}
BENCHMARK(BM_FrameOut)->Arg(0)->Arg(1);

void BM_FrameOutCold(benchmark::State& state) {
  const bool asymmetric = state.range(0) != 0;
  Node a(1, asymmetric);
  a.knowDirect(2, asymmetric);
  const base::Bytes packet = smallUdpPacket();
  timeCold(state, [&] { sendOne(a, packet); });
}
BENCHMARK(BM_FrameOutCold)->Arg(0)->Arg(1)->UseManualTime()->Iterations(500);

// Nodes 1 and 2 that know each other directly, and a datagram node 1 sealed
// for node 2, delivered once (a random key's RSA decryption happens then).
struct InboundPair {
  explicit InboundPair(bool asymmetric) : a(1, asymmetric), b(2, asymmetric) {
    a.knowDirect(2, asymmetric);
    b.knowDirect(1, asymmetric);
    sendOne(a, smallUdpPacket());
    datagram = a.port.bytes();
    deliver();
  }
  void deliver() { b.channel.onDatagram(datagram, sender); }
  // Every delivery wrote its packet: the first one and `calls` more.
  bool allWritten(std::size_t calls) const { return b.raw.writes == calls + 1; }

  Node a;
  Node b;
  base::Bytes datagram;
  const std::string sender = urlOf(1);
};

void BM_DatagramIn(benchmark::State& state) {
  InboundPair pair(state.range(0) != 0);
  if (!pair.allWritten(0)) state.SkipWithError("node 2 did not write the packet");
  bench::AllocationCounter allocs;
  for (auto _ : state) pair.deliver();
  allocs.report(state);
  if (!pair.allWritten(static_cast<std::size_t>(state.iterations())))
    state.SkipWithError("a datagram was not delivered");
}
BENCHMARK(BM_DatagramIn)->Arg(0)->Arg(1);

void BM_DatagramInCold(benchmark::State& state) {
  InboundPair pair(state.range(0) != 0);
  timeCold(state, [&] { pair.deliver(); });
  // A frame dropped on the way would be timed as a fast one.
  if (!pair.allWritten(static_cast<std::size_t>(state.iterations())))
    state.SkipWithError("a datagram was not delivered");
}
BENCHMARK(BM_DatagramInCold)->Arg(0)->Arg(1)->UseManualTime()->Iterations(500);

}  // namespace
