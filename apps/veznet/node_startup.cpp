#include "apps/veznet/node_startup.hpp"

#include <unistd.h>

#include <array>

#include "apps/veznet/init_app.hpp"
#include "apps/veznet/node_host.hpp"
#include "apps/veznet/stun_servers.hpp"
#include "apps/veznet/update_loop.hpp"
#include "apps/veznet/update_settings.hpp"
#include "base/logger.hpp"
#include "build_settings.hpp"
#include "ifcfg/device_commands.hpp"
#include "keys/cert_store.hpp"
#include "metrics/prometheus_text.hpp"
#include "node/channel.hpp"
#include "node/virtual_device.hpp"
#include "platform/http/status_server.hpp"
#include "platform/posix/event_loop.hpp"
#include "platform/posix/public_address_watcher.hpp"
#include "platform/posix/system_clock.hpp"
#include "platform/posix/udp_endpoint.hpp"
#include "platform/posix/worker_pool.hpp"
#include "status/node_metrics.hpp"
#include "status/peer_report.hpp"
#include "stun/public_ip_report.hpp"

namespace vez::veznet {

namespace {

// The largest IP packet, behind the virtio-net header of a device with offloads.
constexpr std::size_t kDeviceReadBytes = 65535 + platform::kVirtioHeaderBytes;
// Reads and frames per readiness callback, so one busy device cannot starve
// the timers or send a burst longer than this.
constexpr int kMaxReadsPerWake = 64;
constexpr int kMaxFramesPerWake = 64;
constexpr std::size_t kWorkerThreads = 2;
// How long a status request waits for the loop to copy the node's tables.
constexpr std::chrono::milliseconds kLoopAnswerBound{2000};
constexpr const char* kJsonType = "application/json";
constexpr const char* kTextType = "text/plain; charset=utf-8";

// The operator's and the desktop's paths: the own NAT type, the peer list
// and the metrics, copied on the loop
// and rendered on the HTTP thread.
std::vector<platform::HttpPath> operatorPaths(platform::EventLoop& loop,
                                              const node::CommunicationChannel& channel,
                                              const node::NodeState& s, const udp::RecBuffer& reassembly) {
  auto rows = [&loop, &channel, &s] {
    return platform::callOnLoop<std::vector<status::PeerRow>>(
        loop, [&] { return status::peerRows(channel, s, loop.clock().wallNow()); }, kLoopAnswerBound);
  };
  auto metrics = [&loop, &channel, &s, &reassembly] {
    return platform::callOnLoop<status::NodeMetrics>(
        loop,
        [&] {
          const auto now = loop.clock().wallNow();
          status::ReassemblyDrops drops{reassembly.senderEvictions(), reassembly.budgetEvictions()};
          return status::nodeMetrics(channel, s, status::peerRows(channel, s, now), drops, now);
        },
        kLoopAnswerBound);
  };
  auto nat = [&loop, &s] {
    return platform::callOnLoop<std::pair<wire::NATType, bool>>(
        loop, [&] { return std::pair(s.MyNatType, s.IsPulseRunning.load()); }, kLoopAnswerBound);
  };
  return {
      {"/nattype", kJsonType,
       [nat]() -> std::optional<std::string> {
         auto n = nat();
         return n ? std::optional(status::ownNatJson(n->first, n->second)) : std::nullopt;
       }},
      {"/peers", kTextType,
       [rows]() -> std::optional<std::string> {
         auto r = rows();
         return r ? std::optional(status::peersText(*r)) : std::nullopt;
       }},
      {"/peers.json", kJsonType,
       [rows]() -> std::optional<std::string> {
         auto r = rows();
         return r ? std::optional(status::peersJson(*r)) : std::nullopt;
       }},
      {"/metrics", std::string(metrics::kContentType),
       [metrics]() -> std::optional<std::string> {
         auto m = metrics();
         return m ? std::optional(status::metricsText(*m)) : std::nullopt;
       }},
  };
}

// Serves the status interface when "-infoapi" was given; false when its
// listener cannot be opened (logged).
bool startStatusInterface(Invocation& inv, node::NodeState& s, platform::StatusServer& server) {
  auto port = server.listen();
  if (!port) {
    base::logf("Failed to listen on port: {}", port.message());
    return false;
  }
  (void)inv.files.write(inv.paths.UnderConfigPath(config::groupFileName(s.OriginGroupStr, ".port")),
                        base::asBytes(std::to_string(*port)), config::kSharedFileMode);
  server.serveInBackground([](const std::string& error) {
    base::logItems(error);
    std::fflush(nullptr);
    std::_Exit(1);
  });
  return true;
}

int StartApp(Invocation& inv, StartedNode& started, platform::LoopCancel& stop) {
  const std::shared_ptr<base::Context>& root = stop.root();
  startup::StartedNode& core = started.core;
  node::NodeState& s = *core.state;
  base::logItems("开始接入虚拟Vezline网络......");
  platform::SystemClock clock;
  platform::PooledRandom random;
  platform::EventLoop loop(clock);
  // From here a termination signal's cancel runs on this loop.
  platform::LoopCancel::Attachment cancelsOnLoop(stop, loop);
  platform::WorkerPool pool(loop, kWorkerThreads);
  udp::SequenceCounter sequence;
  // VEZ_NO_FAST_PATH=1 reads and sends every datagram with its own system
  // call, as before batching: for comparisons, and to show that both kinds
  // interoperate.
  const bool fastPath = inv.env("VEZ_NO_FAST_PATH") != "1";
  platform::udp::DevOptions udpOptions;
  udpOptions.batched = fastPath;
  auto dev = platform::udp::Dev::create(clock, sequence, udpOptions);
  if (!dev) {
    platform::udp::logUdpInitFailed(dev.error());
    return 1;
  }
  (*dev)->setBindFailureHandler([](const base::Error& error) {
    platform::udp::logUdpInitFailed(error);
    std::fflush(nullptr);
    std::_Exit(1);
  });
  UdpPort udpPort(**dev);
  TunRaw raw(*started.device);
  node::VirtualDevice device(core.deviceType, core.TapIP, s, raw, random);
  if (const std::string& offloads = started.device->offloads(); !offloads.empty()) {
    device.splitOffloads(static_cast<std::size_t>(ifcfg::deviceMtu(core.TapIP, s.MyConfig.MTU)));
    // UDP runs join only where the device took UDP segmentation.
    device.coalesceWrites(started.device->segmentsUdp());
    loop.beforeEachWait([&device] { device.flushWrites(); });
    base::logItems("Device offloads:", offloads);
  }
  ProcessHost host(inv, pool, s.configServerAddress);
  keys::CertStore certs(inv.files, inv.paths.programDir(), inv.paths.HashConfigPath());
  node::CommunicationChannel channel(0, node::ChannelDeps{s, loop, random, inv.files, inv.paths, udpPort,
                                                          &device, host, certs, core.keys->privateKey()});
  channel.batchFrames(fastPath);
  channel.Start(root);
  // IPs found by the watcher are judged on the loop, against the routers' view.
  platform::PublicAddressWatcher watcher(watcherServers(inv, s.MyConfig), [&](const std::string& ip) {
    loop.postFromAnyThread([&channel, &host, ip] {
      if (auto report = stun::publicIPReport(ip, channel.ExternalAddr())) {
        host.reportPublicIP(report->first, report->second);
      }
    });
  });
  watcher.start();
  (*dev)->attach(
      loop, [&channel](base::ByteView bytes, std::string_view sender) { channel.onDatagram(bytes, sender); });
  std::vector<std::uint8_t> buffer(kDeviceReadBytes);
  platform::TunDevice& tun = *started.device;
  loop.watchReadable(tun.fd(), [&] {
    // The datagrams of one burst of frames leave together, in order.
    if (fastPath) (*dev)->cork();
    // Counted in frames, not reads: one read of a device with offloads can
    // be dozens of frames, and a longer burst overflows the peer's socket.
    int frames = 0;
    for (int i = 0; i < kMaxReadsPerWake && frames < kMaxFramesPerWake; ++i) {
      auto n = tun.read(buffer);
      if (!n) {
        base::logf("tap read error: {}\n", n.message());
        break;
      }
      if (*n == 0) break;
      device.onRead(base::ByteView(buffer.data(), *n), [&channel, &frames](base::Bytes& frame) {
        ++frames;
        channel.onFrame(frame);
      });
    }
    channel.flushFrames();
    (*dev)->uncork();
  });
  base::logItems("Current Version", ownVersion());
  base::logItems("虚拟Vezline网络开始运行...");

  platform::StatusServer status({[&s] { return startup::VPNIPString(s) + "/" + std::to_string(s.mask); },
                                 [&s] { return std::to_string(s.mask); },
                                 [&s] { return s.IsPulseRunning.load(); },
                                 operatorPaths(loop, channel, s, (*dev)->Buffer())});
  if (core.infoApi && !startStatusInterface(inv, s, status)) return 1;

  root->onCancel([&loop] { loop.stop(); });
  loop.run();
  watcher.stop();
  s.sendkey.Clear();
  loop.unwatch(tun.fd());
  (*dev)->detach();
  udpPort.close();
  device.close();
  return 0;
}

}  // namespace

int runNode(Invocation& inv, config::PreparedNode& node, platform::LoopCancel& stop) {
  InitResult init = InitApp(inv, node);
  if (!init.node) return init.status;
  auto updates = startUpdateLoop(inv, node.OriginGroupStr);
  const std::string pid = std::to_string(::getpid()) + "\n";
  init.node->core.state->scanLimits = {node.switches.scanRate, node.switches.maxScans};
  (void)inv.files.write(inv.lockPath(), base::asBytes(pid), config::kSharedFileMode);
  return StartApp(inv, *init.node, stop);
}

}  // namespace vez::veznet
