// Data packets that reach this node: the delivery decision, decryption, the
// inbound port check, the write to the device and the direct-link learning.
// Handled in arrival order on the loop, with reused buffers.
#include "base/logger.hpp"
#include "keys/key_choice.hpp"
#include "node/channel.hpp"
#include "tap/packet.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::node {

namespace {

// The destination key equals the own key text: the same MAC bytes, group and
// channel, compared without building the text for every packet. An unset
// own key matches only an envelope whose destination key is empty too.
bool matchesSelfKey(const wire::UdpMsgView& msg, const std::string& selfkey, const NodeState& s,
                    std::int32_t chanId) {
  if (msg.Payload.size() < net::kMacBytes) return selfkey.empty();
  if (selfkey.empty() || !s.hasMac) return false;
  return std::equal(s.ownMac.begin(), s.ownMac.end(), msg.Payload.begin()) && msg.Group == s.group &&
         msg.WorkChanID == chanId;
}

// The addresses the peer's datagrams come from: its public address, and its
// LAN address while the LAN path is in use.
bool fromRecordedAddress(const wire::Peerinfo& peer, std::string_view sender) {
  auto same = [&](const std::string& url) {
    return !url.empty() && (url == sender || wire::IPPortAddress(url).Equal(sender));
  };
  return same(peer.UDPUrl) || (peer.IsSameLan && !peer.LocalURL.empty() && same(peer.LocalURL.front()));
}

}  // namespace

void CommunicationChannel::deliverOrRelay(const wire::UdpMsgView& msg, std::string_view sender) {
  NodeState& s = deps_.state;
  if (s.debug() && packetLogAllowed()) {
    base::logf("chan id:{},receive IP package：{}\n", chanId_, msg.String());
    base::logItems("destination key/ip:", msg.DestinationKey(), "/",
                   tap::EtherNetPackage(msg.Payload).DestinationIP(), "selfkey/ip:", selfkey_, "/", s.vpnip);
  }
  auto packet = tap::EtherNetPackage(msg.Payload).IPPackage();
  if (matchesSelfKey(msg, selfkey_, s, chanId_) ||
      (packet ? packet->destinationAddress() : std::nullopt) == ownIP()) {
    HandleDatapackage(msg, sender);
    return;
  }
  redirectDataPackage(msg);
}

void CommunicationChannel::HandleDatapackage(const wire::UdpMsgView& msg, std::string_view sender) {
  NodeState& s = deps_.state;
  const bool logLines = s.debug() && packetLogAllowed();
  if (logLines) {
    tap::EtherNetPackage clear(msg.Payload);
    base::logItems(clear.DestinationIP(), "<=======", clear.SourceIP());
    base::logItems("chan id:", chanId_, "begin to decrypt data......");
  }
  // One clock reading serves the whole frame.
  const base::TimePoint now = deps_.loop.clock().now();
  keys::ReceiverKeys keys{chanId_,         bufferKey_,   deps_.privateKey,
                          s.selfPublicKey, s.networkKey, cbcEngine_.get()};
  keys::ReceiveBudget budget{s.privateKeyOps, s.nodeKeyOps, wire::HostText(sender), now, logLines};
  frameBuffer_.clear();
  auto decision = keys::decryptFromPeer(keys, budget, msg.Cipherkey, msg.Payload, frameBuffer_);
  if (decision.privateKeyOp) ++s.counters.privateKeyOps;
  if (decision.verdict != keys::ReceiveVerdict::Deliver) {
    dropUndecrypted(decision, sender);
    return;
  }
  tap::EtherNetPackage frame(frameBuffer_);
  // One peer lookup serves the source check, the counters and the learning.
  const std::optional<tap::MacAddress> from = frame.sourceMac();
  const peers::PeerRef* found = from ? peers_.find(*from) : nullptr;
  const auto packet = frame.IPPackage();
  const std::optional<net::IPAddress> source = packet ? packet->sourceAddress() : std::nullopt;
  if (!ownsSource(found, source)) {
    if (logLines)
      base::debugItems("chan id:", chanId_, "dropped: source", frame.SourceIP(), "is not the sender's");
    s.counters.drop(DropReason::kForeignSource);
    return;
  }
  // Only a frame that opened and that its peer may send says the peer is alive.
  peers_.noteReceive(*source, wallNow());
  if (logLines && frameBuffer_.size() >= 2 * net::kMacBytes) {
    base::logf("dest: {}/{} <---------- src: {}/{}\n", frame.DestinationIP(),
               net::macText(base::ByteView(frameBuffer_).first(net::kMacBytes)), frame.SourceIP(),
               net::macText(base::ByteView(frameBuffer_).subspan(net::kMacBytes, net::kMacBytes)));
  }
  if (!s.act.CanPortIn(frameBuffer_, logLines)) {
    s.counters.drop(DropReason::kPortIn);
    return;
  }
  if (deps_.device != nullptr) deps_.device->DirectWrite(frameBuffer_, now);
  const bool viaRouter = s.routers.count(sender) != 0;
  wire::Peerinfo* peer = found->record;
  // Counted for the peer the frame came from (a gateway for the hosts behind it).
  s.counters.noteReceived(inboundPath(peer, viaRouter, sender), found->ip, frameBuffer_.size());
  // Relayed by a router: says nothing about a direct path.
  if (!viaRouter) learnDirectLink(*peer, sender);
}

// The sender of a frame is the peer of its source MAC, whoever relayed it.
// The frame's source must be that peer's virtual address or a host the route
// list reaches through that peer: no peer speaks for another, and a sender
// without a record speaks for nobody.
bool CommunicationChannel::ownsSource(const peers::PeerRef* sender,
                                      const std::optional<net::IPAddress>& source) const {
  if (sender == nullptr || !sender->ip || !source) return false;
  if (*source == *sender->ip) return true;
  return source->isV4() && sender->ip->isV4() &&
         deps_.state.routerlist.reachedVia(source->v4Value(), sender->ip->v4Value());
}

void CommunicationChannel::dropUndecrypted(const keys::ReceiveDecision& decision, std::string_view sender) {
  NodeState& s = deps_.state;
  if (decision.verdict == keys::ReceiveVerdict::KeyBudget) {
    s.counters.drop(DropReason::kKeyBudget);
    return;
  }
  s.counters.drop(DropReason::kBadDecryption);
  if (decision.verdict != keys::ReceiveVerdict::RemovePeer) return;
  std::string mac;
  if (decision.sourceMac) {
    mac = net::macText(*decision.sourceMac);
  } else if (const tap::MacAddress* known = peers_.macOf(decision.sourceIP)) {
    mac = net::macText(*known);
  }
  // Anyone can name a peer's MAC in a frame; only the peer's own address may
  // make it forgotten (it then comes back with its next introduction).
  const wire::Peerinfo* peer = peers_.find(mac);
  if (peer != nullptr && fromRecordedAddress(*peer, sender)) peers_.remove(mac);
}

DataPath CommunicationChannel::inboundPath(const wire::Peerinfo* peer, bool viaRouter,
                                           std::string_view sender) {
  if (viaRouter) return DataPath::kRouter;
  const bool lan =
      peer != nullptr && peer->IsSameLan && !peer->LocalURL.empty() && peer->LocalURL.front() == sender;
  return lan ? DataPath::kLan : DataPath::kDirect;
}

void CommunicationChannel::learnDirectLink(wire::Peerinfo& peer, std::string_view sender) {
  // The same text is the same address; only a different text needs parsing.
  if (peer.UDPUrl != sender && !wire::IPPortAddress(peer.UDPUrl).Equal(sender))
    answerDirectConnection(sender);
  if (peer.CanDirectConnect) return;
  // A packet can be replayed from anywhere: it moves the path only where an
  // answer could.
  if (!mayMovePublicPath(peer, sender)) {
    pathNotMoved(peer, sender);
    return;
  }
  peer.CanDirectConnect = true;
  peer.UDPUrl = std::string(sender);
}

}  // namespace vez::node
