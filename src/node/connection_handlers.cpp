// Introductions from routers (AskConnection), the direct-path answers between
// peers and the LAN probes. An answer names its peer by a MAC text anyone
// can copy, from a source address anyone can write: it moves the peer's path
// only as nat/negotiations.hpp allows.
#include "base/logger.hpp"
#include "node/channel.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::node {

namespace {
// Keys of this length or shorter are not RSA keys (protocol value).
constexpr std::size_t kMaxNonKeyBytes = 300;

// An address that parses gives the IP in its canonical text; anything else is cut at its last
// colon, so "name:5000" gives "name". Without a colon, rfind returns npos and the whole text comes
// back.
std::string ipTextOf(const std::string& address) {
  auto ip = wire::IPPortAddress(address).IP();
  return ip ? ip->String() : address.substr(0, address.rfind(':'));
}
}  // namespace

// The steps go from refusing to acting: router check, key opening, certificate check, saving,
// first answer. Timers send the second and third answers, each kAnswerRepeatGap after the one
// before, and the scans start with the third. A return before savePeer leaves the peer table
// unchanged.
void CommunicationChannel::HandleAskConnection(std::string_view sender, base::ByteView datagram) {
  auto msg = wire::BytesToUdpMsg(datagram);
  if (!msg) return;
  wire::Peerinfo peer;
  peer.FromBytes(msg->Payload);
  const bool logLines = deps_.state.debug() && packetLogAllowed();
  if (logLines) base::debugItems("receive AskConnection From ", sender, msg->String());
  // Introductions come from the configured routers only: a record from any
  // other sender could take over a peer's virtual address.
  RouterEntry* router = routerAt(sender, RouterPort::kMain, "AskConnection");
  if (router == nullptr || !mayJoin(peer)) return;
  ++deps_.state.counters.introductions;
  // Both lengths must exceed 300 bytes, otherwise the peer's key is taken as sent. A router entry
  // with a 300-byte key text therefore skips the decryption, while a failed decryption ends the
  // introduction.
  if (router->second.Publickeystring.size() > kMaxNonKeyBytes && peer.Publickey.size() > kMaxNonKeyBytes) {
    auto opened = cryption::RsaDecrypt(peer.Publickey, base::asBytes(router->second.Publickeystring));
    if (!opened) {
      base::logf("RsaDecrypt peer:{} public key by router key error:{}\n", peer.IP, opened.message());
      return;
    }
    peer.Publickey = std::move(*opened);
  }
  const auto& cfg = deps_.state.MyConfig;
  // Copied before the check below can clear the key: savePeer gets both the key as introduced and
  // the key as accepted.
  const base::Bytes presented = peer.Publickey;
  // A key that fails the check is emptied, but the introduction goes on without it. At Aclevel 0,
  // or with asymmetric keys off, the certificates are not consulted.
  if (cfg.Aclevel > 0 && cfg.UseAsymmetricKey && !deps_.certs.CheckAsymmetricPublicKey(peer.Publickey)) {
    peer.Publickey.clear();
  }
  if (deps_.state.debug()) {
    base::logItems(peer.PrintToString());
    base::logItems("peer public key:");
    base::logItems(base::toString(peer.Publickey));
  }
  wire::UdpMsg answer;
  answer.MsgType = wire::MessageType::ConnectionAnswer;
  answer.WorkChanID = chanId_;
  answer.Payload = base::toBytes(ownMacText());
  // Encoded once and shared, because the timers below send the same bytes after this call has
  // returned.
  auto bytes = std::make_shared<base::Bytes>(answer.ToBytes());
  if (!savePeer(peer, presented)) return;  // a peer not kept is not answered either
  base::debugItems("chan id:", chanId_, "Receive connect ask from peer:", peer.IP, "[", peer.UDPUrl, "]",
                   "via", sender);
  scanTables_.forgetSuccess(peer.IP);
  // A copy, so the repeats go to the address of this introduction even if the stored record's path
  // moves in the meantime.
  const std::string to = peer.UDPUrl;
  (void)deps_.udp.sendTo(*bytes, to);
  base::debugItems("chan id:", chanId_, "Reply connect ask to peer:", peer.IP, "[", peer.UDPUrl, "]");
  // Settled here, once for both timers: a later change of MyNatType does not alter an exchange
  // already under way.
  const bool bothSymmetric =
      deps_.state.MyNatType == wire::NATType::Symmetric && peer.NatType == wire::NATType::Symmetric;
  // The scans get the record as the introduction carried it, not the stored copy.
  deps_.loop.after(kAnswerRepeatGap, [this, bytes, to, bothSymmetric, peer] {
    (void)deps_.udp.sendTo(*bytes, to);
    if (bothSymmetric) return;  // two answers, and no scan can help
    deps_.loop.after(kAnswerRepeatGap, [this, bytes, to, peer] {
      (void)deps_.udp.sendTo(*bytes, to);
      if (natOrDebug()) {
        base::logItems(peer.IP, "NAT类型:", wire::String(peer.NatType));
        base::logf("我({})的NAT类型: {}\n", deps_.state.vpnip, wire::String(deps_.state.MyNatType));
      }
      startScans(peer, bytes);
    });
  });
}

// Serves both halves of the exchange: onDatagram passes answerBack as true for ConnectionAnswer
// and false for ConnectionSuccess. Only the first is replied to, so the exchange ends there and
// two nodes do not answer each other without end.
void CommunicationChannel::onConnectionAnswer(const wire::UdpMsgView& msg, std::string_view sender,
                                              bool answerBack) {
  const std::string mac = base::toString(msg.Payload);
  wire::Peerinfo* peer = findPeer(mac);
  if (peer == nullptr) return;
  if (!mayMovePublicPath(*peer, sender)) {
    pathNotMoved(*peer, sender);
    return;
  }
  const std::string old = peer->UDPUrl;
  const std::string r(sender);
  if (!wire::IPPortAddress(old).Equal(r))
    base::logItems("成功与节点", peer->IP, "(", old, "===>", r, ")直连.");
  // Only a change of IP is reported. A peer that moves from port 4000 to 5000 on the same IP
  // updates its path below but sends no report.
  if (!wire::IPPortAddress(r).IPEqual(old) && !deps_.state.configServerAddress.empty()) {
    deps_.host.reportPublicIP(ipTextOf(r), ipTextOf(old));
  }
  updatePeerCanDirectConnectFlag(mac, r);
  if (natOrDebug()) {
    if (answerBack) {
      base::logf("chan id:{} ,receive connection answer from ip {}/url {}/mac: {}\n", chanId_, peer->IP, r,
                 mac);
    } else {
      base::logf("chan id:{}, receive connection success reply from ip {}({})/mac: {}\n", chanId_, peer->IP,
                 r, mac);
    }
  }
  // Sent to the address the answer came from, which is now the peer's recorded path, so the other
  // side can confirm the same link.
  if (answerBack) sendSimple(wire::MessageType::ConnectionSuccess, deps_.state.group, ownMacText(), r);
  scanTables_.markSuccess(peer->IP, r);
}

// Writes the path without judging the address, so the caller must do that first, as
// onConnectionAnswer does with mayMovePublicPath. One clock reading keeps the record's UpdateTime
// and the receive note equal.
void CommunicationChannel::updatePeerCanDirectConnectFlag(const std::string& mac, std::string_view address) {
  wire::Peerinfo* peer = findPeer(mac);
  if (peer == nullptr) return;
  const auto now = wallNow();
  peer->CanDirectConnect = true;
  peer->UDPUrl = std::string(address);
  peer->UpdateTime = now;
  peers_.noteReceive(peer->IP, now);
  base::debugItems("Set Peer:", peer->IP, "[", address, "] / CandirectConnect=", true);
}

// The payload is this node's own MAC text, by which the receiver's onConnectionAnswer finds its
// record of this node before replying with ConnectionSuccess.
void CommunicationChannel::answerDirectConnection(std::string_view address) {
  sendSimple(wire::MessageType::ConnectionAnswer, 0, ownMacText(), address);
}

// Two nodes that show the same public IP are taken to share a LAN; ports are ignored, since a NAT
// gives each its own. The result is false until externalAddr_ is known.
bool CommunicationChannel::isSameLanPeer(const wire::Peerinfo& peer) const {
  return !externalAddr_.empty() && wire::IPPortAddress(externalAddr_).IPEqual(peer.UDPUrl);
}

// The address is parsed first, so its port and spelling do not matter in the text comparison. One
// that does not parse counts as not ours.
bool CommunicationChannel::IsSelfIP(std::string_view address) const {
  auto ip = wire::IPPortAddress(address).IP();
  if (!ip) return false;
  for (const auto& own : deps_.host.hostAddresses(4, {deps_.state.vpnip})) {
    if (own == ip->String()) return true;
  }
  return false;
}

// The probe carries the peer's MAC, not this node's: whoever holds the LAN address now compares it
// with its own in doLanConnecitonAnswer and stays silent if it differs.
void CommunicationChannel::askLanConneciton(const wire::Peerinfo& peer) {
  if (!isSameLanPeer(peer)) return;
  const std::string mac = net::macText(peer.Mac);
  bool asked = false;
  for (const auto& lan : peer.LocalURL) {
    if (lan.find(':') == std::string::npos) continue;
    auto ipPort = wire::IPPortAddress(lan).ToIPPort();
    // Private ranges repeat between networks, so a peer's LAN address can equal one of this
    // host's; probing it would only reach this node.
    if (!ipPort || ipPort->port == 0 || IsSelfIP(lan)) continue;
    sendSimple(wire::MessageType::AskLanConnection, deps_.state.group, mac, lan);
    asked = true;
  }
  // Opened only if a probe went out, since an open negotiation widens the addresses an answer may
  // come from. Replies are handled later on the loop, so opening after the sends is soon enough.
  if (asked) negotiations_.open(mac, deps_.loop.clock().now());
}

void CommunicationChannel::doLanConnecitonAnswer(const wire::UdpMsgView& msg, std::string_view sender) {
  if (base::toString(msg.Payload) != ownMacText()) return;  // a stale address now used by another node
  sendSimple(wire::MessageType::LanConnectionAnswer, 0, ownMacText(), sender);
}

void CommunicationChannel::updatePeerIsSameLanFlag(const std::string& mac, std::string_view address) {
  wire::Peerinfo* peer = findPeer(mac);
  if (peer == nullptr) return;
  if (!mayMoveLanPath(*peer, address)) {
    pathNotMoved(*peer, address);
    return;
  }
  peer->IsSameLan = true;
  // The confirmed address replaces the whole reported list. Code that sees IsSameLan set reads
  // front() as the address in use, so both fields must change together.
  peer->LocalURL = {std::string(address)};
  peer->UpdateTime = wallNow();
}

bool CommunicationChannel::negotiating(const wire::Peerinfo& peer) const {
  // Negotiations are kept by MAC text and scans by virtual IP; either one is enough.
  return negotiations_.isOpen(net::macText(peer.Mac), deps_.loop.clock().now()) || scanner_.scanning(peer.IP);
}

// Accepts the recorded address at any time, in the same or another spelling. A new address passes
// only while a negotiation is open, and then only if it is expected for this peer or is being
// probed by its scan.
bool CommunicationChannel::mayMovePublicPath(const wire::Peerinfo& peer, std::string_view from) const {
  if (peer.UDPUrl == from) return true;  // the same text is the same address
  auto at = wire::endpointOf(from);
  if (!at) return false;
  if (wire::isEndpoint(*at, peer.UDPUrl)) return true;
  return negotiating(peer) &&
         (nat::expectedPublicAddress(peer, *at) || scanner_.probes(peer.IP, at->ip.String()));
}

bool CommunicationChannel::mayMoveLanPath(const wire::Peerinfo& peer, std::string_view from) const {
  auto at = wire::endpointOf(from);
  if (!at) return false;
  // Once the LAN path is set, its address keeps passing after the negotiation has closed, so
  // repeated answers still refresh the record.
  if (peer.IsSameLan && !peer.LocalURL.empty() && wire::isEndpoint(*at, peer.LocalURL.front())) return true;
  return negotiating(peer) && nat::reportedLanAddress(peer, *at);
}

void CommunicationChannel::pathNotMoved(const wire::Peerinfo& peer, std::string_view from) const {
  ++deps_.state.counters.pathMovesRefused;
  if (packetLogAllowed()) {
    base::logItems("path of", peer.IP, "not moved to", from, ": no negotiation of this node expects it");
  }
}

bool CommunicationChannel::mayJoin(const wire::Peerinfo& peer) {
  auto ip = net::IPAddress::parse(peer.IP);
  // A gateway from the route list may lie outside the virtual network, but only with an IPv4
  // address. This node's own address is refused, and an address that does not parse is never
  // inside.
  const bool inside = ip && ip != ownIP() &&
                      ((ownNet_ && ownNet_->contains(*ip)) ||
                       (ip->isV4() && deps_.state.routerlist.isGateway(ip->v4Value())));
  if (!inside && packetLogAllowed()) {
    base::logItems("introduced peer", peer.IP, "not saved: outside the virtual network", deps_.state.vpnip,
                   "/", deps_.state.mask);
  }
  return inside;
}

}  // namespace vez::node
