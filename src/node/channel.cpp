/*
 * Sets up the channel, describes this node to its peers, and holds the small send and router
 * lookup helpers. Start hands the context to both scanners and puts the periodic tasks on the
 * loop. Outgoing messages built here pass through send, which encodes them into one shared buffer,
 * so it belongs on the loop thread. routerAt and liveRouter read the router table in the node
 * state and give out pointers or views into it.
 */
#include "node/channel.hpp"

#include "base/logger.hpp"
#include "wire/ip_port_address.hpp"
#include "wire/key_text.hpp"

namespace vez::node {

CommunicationChannel::CommunicationChannel(std::int32_t chanId, ChannelDeps deps)
    : chanId_(chanId),
      deps_(deps),
      peers_(deps.state.peers),
      scanner_(deps.loop, *this, scanTables_, deps.state.scanLimits),
      replyScanner_(deps.loop, *this, scanTables_) {}

void CommunicationChannel::Start(std::shared_ptr<base::Context> ctx) {
  // Stored before any task is posted, since running() reports false without a context.
  ctx_ = std::move(ctx);
  // Read again from the state, so limits changed since construction take effect.
  scanner_.setLimits(deps_.state.scanLimits);
  scanner_.start(ctx_);
  replyScanner_.start(ctx_);
  auto own = net::IPNet::parse(deps_.state.vpnip + "/" + std::to_string(deps_.state.mask));
  // When the address or mask does not parse, ownNet_ stays as it was and Start still goes on.
  if (own.ok()) ownNet_ = *own;
  auto& loop = deps_.loop;
  loop.post([this] { pulsePass(); });
  loop.post([this] { keepPeersAlive(); });
  loop.post([this] { keepLanAlive(); });
  loop.post([this] { clearDeadPeers(); });
  loop.after(kSleepCheckEvery, [this] { clearPeersAfterMachineSleep(); });
  if (deps_.device != nullptr) SetSelfKey();
  loop.post([this] { autoResetUDP(); });
}

void CommunicationChannel::SetSelfKey() {
  selfkey_ = wire::keyText(ownMacText(), deps_.state.group, chanId_);
}

std::string CommunicationChannel::ownMacText() const {
  return deps_.state.hasMac ? net::macText(deps_.state.ownMac) : "";
}

bool CommunicationChannel::natOrDebug() const {
  return base::Logger::instance().natDebug() || deps_.state.debug();
}

wire::Peerinfo CommunicationChannel::SelfPeer() const {
  const NodeState& s = deps_.state;
  wire::Peerinfo p;
  p.Group = s.group;
  p.IP = s.vpnip;
  p.Mask = s.mask;
  p.WorkChanID = chanId_;
  p.UDPUrl = externalAddr_;
  p.LocalURL = LocalURL();
  p.UpdateTime = wallNow();
  p.EnableAsymmetric = s.MyConfig.UseAsymmetricKey;
  p.ProgramType = s.ProgramType;
  p.PeerID = s.ProgramID;
  p.NatType = s.MyNatType;
  if (s.hasMac) p.Mac.assign(s.ownMac.begin(), s.ownMac.end());
  if (!testNatUrl_.empty()) p.StunHost = testNatUrl_;
  return p;
}

std::vector<std::string> CommunicationChannel::LocalURL() const {
  std::vector<std::string> out;
  const auto port = std::to_string(deps_.udp.localPort());
  for (const auto& ip : deps_.host.hostAddresses(10, {deps_.state.vpnip})) {
    bool v4 = ip.find('.') != std::string::npos && ip.find('.') < ip.find(':');
    out.push_back(v4 ? ip + ":" + port : "[" + ip + "]:" + port);
  }
  return out;
}

// The message must not view sendBuffer_, which is rewritten here. The send result is dropped, so
// callers do not learn of a failure.
void CommunicationChannel::send(const wire::UdpMsgView& msg, std::string_view address) {
  msg.ToBytes(sendBuffer_);
  (void)deps_.udp.sendTo(sendBuffer_, address);
}

void CommunicationChannel::sendSimple(wire::MessageType type, std::uint64_t group, std::string_view payload,
                                      std::string_view address) {
  wire::UdpMsgView msg;
  msg.MsgType = type;
  msg.Group = group;
  msg.WorkChanID = chanId_;
  msg.Payload = base::asBytes(payload);
  send(msg, address);
}

CommunicationChannel::RouterEntry* CommunicationChannel::routerAt(std::string_view sender, RouterPort port,
                                                                  std::string_view what) const {
  if (auto from = wire::endpointOf(sender)) {
    for (auto& entry : deps_.state.routers) {
      auto main = wire::endpointOf(entry.first);
      // Entries whose key is no endpoint are passed over. A match on IP with the wrong port does
      // not end the search, as another router may share that IP.
      if (!main || main->ip != from->ip) continue;
      const int expected = port == RouterPort::kMain ? main->port : entry.second.TestPort;
      if (from->port == expected) return &entry;
    }
  }
  if (packetLogAllowed()) base::logItems(what, "from", sender, "ignored: not the router's address for it");
  return nullptr;
}

std::string_view CommunicationChannel::liveRouter() const {
  const auto now = wallNow();
  for (const auto& [url, router] : deps_.state.routers) {
    // The first live entry wins, so table order decides which router is preferred.
    if (!router.IsDead(now)) return url;
  }
  return {};
}

}  // namespace vez::node
