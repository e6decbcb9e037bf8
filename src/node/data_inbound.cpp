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
  tap::EtherNetPackage clear(msg.Payload);
  auto packet = clear.IPPackage();
  if (auto source = packet ? packet->sourceAddress() : std::nullopt) peers_.noteReceive(*source, wallNow());
  const bool logLines = s.debug() && packetLogAllowed();
  if (logLines) {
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
  if (decision.verdict == keys::ReceiveVerdict::RemovePeer) {
    std::string mac;
    if (decision.sourceMac) {
      mac = net::macText(*decision.sourceMac);
    } else if (const tap::MacAddress* known = peers_.macOf(decision.sourceIP)) {
      mac = net::macText(*known);
    }
    peers_.remove(mac);
    s.counters.drop(DropReason::kBadDecryption);
    return;
  }
  if (decision.verdict != keys::ReceiveVerdict::Deliver) {
    s.counters.drop(decision.verdict == keys::ReceiveVerdict::KeyBudget ? DropReason::kKeyBudget
                                                                        : DropReason::kBadDecryption);
    return;
  }
  tap::EtherNetPackage frame(frameBuffer_);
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
  // One router check and one peer lookup serve both the counters and the
  // direct-link learning.
  const bool viaRouter = s.routers.count(sender) != 0;
  const std::optional<tap::MacAddress> from = frame.sourceMac();
  const peers::PeerRef* found = from ? peers_.find(*from) : nullptr;
  wire::Peerinfo* peer = found != nullptr ? found->record : nullptr;
  // Counted for the peer the frame came from (a gateway for the hosts behind it).
  s.counters.noteReceived(inboundPath(peer, viaRouter, sender), found != nullptr ? found->ip : std::nullopt,
                          frameBuffer_.size());
  // Relayed by a router: says nothing about a direct path.
  if (peer != nullptr && !viaRouter) learnDirectLink(*peer, sender);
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
  peer.CanDirectConnect = true;
  peer.UDPUrl = std::string(sender);
}

}  // namespace vez::node
