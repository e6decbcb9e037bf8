// The channel's periodic tasks: router pulses with the NAT-test pulse, the
// endpoint reset after silence, the clearing after the machine slept, the
// peer keep-alive, the dead-peer sweep and the LAN probes. Each is a timer
// chain on the loop that stops re-arming when the channel's context ends.
#include "base/logger.hpp"
#include "cryption/rsa.hpp"
#include "node/channel.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::node {

namespace {
// A router key shorter than this is not an RSA key worth encrypting for.
constexpr std::size_t kMinRouterKeyBytes = 301;
constexpr int kPassPauseMinSeconds = 20;
constexpr int kPassPauseMaxSeconds = 39;
constexpr int kKeepAliveMinSeconds = 40;
constexpr int kKeepAliveMaxSeconds = 99;
constexpr int kSweepMinSeconds = 200;
constexpr int kSweepMaxSeconds = 299;
constexpr int kSweepRemovalPauseMaxSeconds = 4;
}  // namespace

// Copies the router keys and builds one record of this node; pulseRouter carries both down the
// list and its last step schedules the next pass. Without routers the chain still re-arms, so one
// added later is noticed.
void CommunicationChannel::pulsePass() {
  if (!running()) return;
  std::vector<std::string> routers;
  for (const auto& entry : deps_.state.routers) routers.push_back(entry.first);
  auto self = std::make_shared<wire::Peerinfo>(SelfPeer());
  if (routers.empty()) {
    deps_.loop.after(kPulseGap, [this] { pulsePass(); });
    return;
  }
  pulseRouter(std::move(routers), 0, std::move(self));
}

// Pulses the router at index and leaves the rest of the list to a timer. Each key must still be in
// the routers map when its turn comes, because at() throws on a missing one.
void CommunicationChannel::pulseRouter(std::vector<std::string> routers, std::size_t index,
                                       std::shared_ptr<wire::Peerinfo> self) {
  if (!running()) return;
  NodeState& s = deps_.state;
  const wire::Routerinfo& router = s.routers.at(routers[index]);
  if (router.Publickey.size() >= kMinRouterKeyBytes && s.MyConfig.UseAsymmetricKey) {
    // The key is sealed anew for each router's own public key; if that fails, the pulse still goes
    // out with an empty key.
    auto sealed = cryption::RsaEncrypt(s.selfPublicKey, router.Publickey);
    self->Publickey = sealed.ok() ? *sealed : base::Bytes{};
    if (natOrDebug()) {
      base::logf("信道:{}  发送心跳到路由握手服务器:{}\n", chanId_, router.UDPUrl);
    } else {
      base::logf("信道:{}  发送心跳到路由握手服务器.\n", chanId_);
    }
    base::debugItems("chan id:", chanId_, "send pulse to router", router.UDPUrl, " / UseAsymmetricKey：",
                     base::toString(s.selfPublicKey));
  }
  base::Bytes record = self->ToBytes(s.ProgramID);
  ++s.counters.pulsesSent;
  const auto now = wallNow();
  // lastNatTest_ is shared by the whole list, so a single test goes to whichever router is pulsed
  // first after the interval, not one to each.
  if (now - lastNatTest_ > kNatTestEvery) {
    const std::string key = self->Key();
    auto ip = wire::IPPortAddress(router.UDPUrl).IP();
    // When IP() yields nothing, the text up to the last colon serves as host: "relay:7000" with
    // TestPort 7001 becomes "relay:7001".
    std::string host = ip ? ip->String() : router.UDPUrl.substr(0, router.UDPUrl.rfind(':'));
    sendSimple(wire::MessageType::NatTestPulse, 0, key, host + ":" + std::to_string(router.TestPort));
    base::logItems("发送NAT测试心跳到握手服务器...");
    lastNatTest_ = now;
  }
  wire::UdpMsgView pulse;
  pulse.MsgType = wire::MessageType::RouterPulse;
  pulse.WorkChanID = chanId_;
  pulse.Payload = record;
  send(pulse, router.UDPUrl);
  lastPulsTime_ = now;
  // onPulseRefused accepts a refusal only shortly after this time. The key must be read before the
  // next statement moves routers away.
  pulseSentAt_[routers[index]] = deps_.loop.clock().now();
  deps_.loop.after(kPulseGap, [this, routers = std::move(routers), index, self = std::move(self)]() mutable {
    if (index + 1 < routers.size()) {
      pulseRouter(std::move(routers), index + 1, std::move(self));
      return;
    }
    // Until a pulse answer sets IsPulseRunning, the next pass follows after kPulseGap; from then
    // on it waits between 20 and 39 seconds.
    auto pause = deps_.state.IsPulseRunning.load()
                     ? std::chrono::seconds(deps_.random.between(kPassPauseMinSeconds, kPassPauseMaxSeconds))
                     : std::chrono::seconds(kPulseGap);
    deps_.loop.after(pause, [this] { pulsePass(); });
  });
}

void CommunicationChannel::autoResetUDP() {
  if (!running()) return;
  if (!lastPulsTime_ || !lastReceivePulsTime_) {
    deps_.loop.after(kResetCheckIdle, [this] { autoResetUDP(); });
    return;
  }
  // Compares sent with answered, not with the present: a pulse at second 700 and the last answer
  // at 100 make 600 seconds of silence, while an answer newer than the pulse gives a negative
  // span. Resets repeat at each check until an answer arrives.
  if (*lastPulsTime_ - *lastReceivePulsTime_ > kResetAfterSilence) {
    base::logItems("长时间未收到握手服务器心跳，重置UPD连接......");
    deps_.udp.reset();
  }
  deps_.loop.after(kResetCheckAfterReset, [this] { autoResetUDP(); });
}

void CommunicationChannel::clearPeersAfterMachineSleep() {
  if (!running()) return;
  // After a sleep the last pulse lies far back in wall time. kSleepLimit must exceed the normal
  // gap between pulses, up to 39 seconds plus kPulseGap, or peers would be cleared while the node
  // is awake.
  if (!lastPulsTime_ || wallNow() - *lastPulsTime_ > kSleepLimit) ClearPeers(nullptr);
  deps_.loop.after(kSleepCheckEvery, [this] { clearPeersAfterMachineSleep(); });
}

void CommunicationChannel::keepPeersAlive() {
  if (!running()) return;
  keepPeersAliveFrom(peers_.keys(), 0);
}

// Looks each peer up again by key, since one may be removed while a gap timer runs. Peers without
// a direct connection are passed at once; a direct one ends this call, and the timer resumes at
// index + 1. Only the end of the list draws the long pause.
void CommunicationChannel::keepPeersAliveFrom(std::vector<std::string> keys, std::size_t index) {
  if (!running()) return;
  for (; index < keys.size(); ++index) {
    wire::Peerinfo* p = findPeer(keys[index]);
    if (p == nullptr) continue;
    if (p->IsSameLan && !p->LocalURL.empty()) {
      sendSimple(wire::MessageType::LanConnectionAnswer, 0, ownMacText(), p->LocalURL.front());
    }
    if (!p->CanDirectConnect) continue;
    const std::string update = selfkey_ + "\n" + p->Key();
    for (const auto& entry : deps_.state.routers) {
      sendSimple(wire::MessageType::UpdateConnection, 0, update, entry.first);
    }
    base::debugItems("chan id:", chanId_, "send pulse to ", p->UDPUrl, " / UseAsymmetricKey：",
                     base::toString(deps_.state.selfPublicKey));
    sendSimple(wire::MessageType::ConnectionAnswer, 0, ownMacText(), p->UDPUrl);
    if (natOrDebug()) base::logItems(p->IP, "connect directly, send pulse to", p->UDPUrl);
    base::debugf("chan id:{}, Send pulse message to {} via url:{}\n", chanId_, p->IP, p->UDPUrl);
    // A short gap per direct peer spreads the keep-alive traffic.
    deps_.loop.after(kKeepAliveGap, [this, keys = std::move(keys), index]() mutable {
      keepPeersAliveFrom(std::move(keys), index + 1);
    });
    return;
  }
  auto pause = std::chrono::seconds(deps_.random.between(kKeepAliveMinSeconds, kKeepAliveMaxSeconds));
  deps_.loop.after(pause, [this] { keepPeersAlive(); });
}

void CommunicationChannel::clearDeadPeers() {
  if (!running()) return;
  clearDeadPeersFrom(peers_.keys(), 0);
}

// Removes at most one stale peer per call, then resumes after 0 to 4 seconds. Staleness is judged
// when a peer's turn comes, not when the sweep began.
void CommunicationChannel::clearDeadPeersFrom(std::vector<std::string> keys, std::size_t index) {
  if (!running()) return;
  const auto now = wallNow();
  for (; index < keys.size(); ++index) {
    wire::Peerinfo* p = findPeer(keys[index]);
    if (p == nullptr) continue;
    if (!peers_.isStale(*p, now)) continue;
    // p points at the table's own record, which ClearPeers is about to remove, so the removal
    // works from a copy.
    wire::Peerinfo gone = *p;
    ClearPeers(&gone);
    auto pause = std::chrono::seconds(deps_.random.between(0, kSweepRemovalPauseMaxSeconds));
    deps_.loop.after(pause, [this, keys = std::move(keys), index]() mutable {
      clearDeadPeersFrom(std::move(keys), index + 1);
    });
    return;
  }
  auto pause = std::chrono::seconds(deps_.random.between(kSweepMinSeconds, kSweepMaxSeconds));
  deps_.loop.after(pause, [this] { clearDeadPeers(); });
}

// Asks every peer in the table whatever its IsSameLan flag, so one whose flag resetPeerFlags
// cleared is asked again.
void CommunicationChannel::keepLanAlive() {
  if (!running()) return;
  for (const auto& key : peers_.keys()) {
    if (wire::Peerinfo* p = findPeer(key)) askLanConneciton(*p);
  }
  deps_.loop.after(kLanProbeEvery, [this] { keepLanAlive(); });
}

}  // namespace vez::node
