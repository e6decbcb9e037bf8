// Frames from the virtual device to the network (handletapdata), and the
// relay of data packets that reach this node for another one. The path is
// the peer's LAN address, its public address while a direct link is fresh,
// or the first live router.
#include <cstring>

#include "base/logger.hpp"
#include "keys/key_choice.hpp"
#include "net/ip_address.hpp"
#include "node/channel.hpp"
#include "tap/packet.hpp"

namespace vez::node {

namespace {
constexpr std::uint8_t kProtocolIcmpV6 = 58;

// A frame too short to hold a MAC gives an empty view instead of a read past its end.
net::MacText destinationMac(base::ByteView frame) {
  return net::MacText(frame.size() < net::kMacBytes ? base::ByteView() : frame.first(net::kMacBytes));
}
}  // namespace

// The router's address is handed back even when it is empty, so the caller can log it. True means
// the bytes were given to the socket; the result of the send is ignored.
bool CommunicationChannel::sendViaLiveRouter(base::ByteView bytes, std::string_view* router) {
  const std::string_view url = liveRouter();
  if (router != nullptr) *router = url;
  if (url.empty()) return false;  // no live router: the envelope is dropped
  (void)deps_.udp.sendTo(bytes, url);
  return true;
}

// Parsed again only when the vpnip text changes, as this is asked for every frame. A text that
// does not parse is remembered as an empty value.
const std::optional<net::IPAddress>& CommunicationChannel::ownIP() {
  if (ownIPText_ != deps_.state.vpnip) {
    ownIPText_ = deps_.state.vpnip;
    ownIP_ = net::IPAddress::parse(ownIPText_);
  }
  return ownIP_;
}

// Tries the frame's own destination MAC, then the MAC known for the destination IP, then that of
// the route list's gateway. The last two change the frame, so this must run before it is
// encrypted. On null the frame goes to a router under the network key.
const peers::PeerRef* CommunicationChannel::lookupDestination(
    base::Bytes& frame, const std::optional<net::IPAddress>& destination) {
  const std::optional<tap::MacAddress> named = tap::EtherNetPackage(frame).destinationMac();
  if (!named) return nullptr;
  if (const peers::PeerRef* p = peers_.find(*named)) return p;
  // The frame is readdressed to the hardware address the table knows.
  auto rewrite = [&](const tap::MacAddress& mac) {
    std::memcpy(frame.data(), mac.data(), mac.size());
    return peers_.find(mac);
  };
  if (!destination) return nullptr;
  if (const tap::MacAddress* mac = peers_.macOf(*destination)) return rewrite(*mac);
  if (!destination->isV4()) return nullptr;  // the route list holds IPv4 networks only
  // A host behind a gateway has no record here, so the frame takes the gateway's MAC and travels
  // to that peer.
  const std::string_view gateway = deps_.state.routerlist.nextHop(destination->v4Value());
  if (gateway.empty()) return nullptr;
  if (const tap::MacAddress* mac = peers_.macOf(gateway)) return rewrite(*mac);
  return nullptr;
}

// The filters come first, then the peer, its key and the path. The frame is not const because
// lookupDestination may readdress it, and the port check before that still sees the frame as the
// device gave it.
void CommunicationChannel::onFrame(base::Bytes& frame) {
  NodeState& s = deps_.state;
  tap::EtherNetPackage eth(frame);
  auto packet = eth.IPPackage();
  // Addresses as values: texts are printed only for the log lines.
  const std::optional<net::IPAddress> d = packet ? packet->destinationAddress() : std::nullopt;
  const std::optional<net::IPAddress> src = packet ? packet->sourceAddress() : std::nullopt;
  // Frames from this node's own address leave only for the virtual network; those with another
  // source, such as hosts routed through this node, skip this test. Two empty values compare
  // equal, but the missing destination then ends the call.
  if (src == ownIP()) {
    if (!ownNet_ || !d || !ownNet_->contains(*d)) return;
  }
  // One look at the log budget per frame: its lines are written together or not at all.
  const bool logLines = packetLogAllowed();
  const auto text = [](const std::optional<net::IPAddress>& ip) { return ip ? ip->String() : std::string(); };
  if (logLines && s.debug()) {
    // The fixed IPv6 header is 40 bytes: byte 6 names the next header and byte 40 is the ICMPv6
    // type. The size test makes index 40 valid.
    if (packet && packet->version() == 6 && packet->bytes().size() > 40 &&
        packet->bytes()[6] == kProtocolIcmpV6) {
      base::logItems("TypeCode = ", static_cast<int>(packet->bytes()[40]));
    }
    base::logItems(text(src), "======>", text(d));
  }
  if (!s.act.CanPortOut(frame, logLines)) {
    s.counters.drop(DropReason::kPortOut);
    return;
  }
  if (logLines && s.debug() && frame.size() >= 2 * net::kMacBytes) {
    base::logf("Tap Data From srcip:{}/{} -----------> dstip:{}/{}\n",
               net::macText(base::ByteView(frame).subspan(net::kMacBytes, net::kMacBytes)), text(src),
               destinationMac(frame).view(), text(d));
  }
  // Two empty values are equal as well, so a frame from which neither address could be read also
  // stops here.
  if (src == d) {
    if (logLines) base::debugItems("源IP:", text(src), "-->目标IP:", text(d), "地址相同，过滤");
    return;
  }
  const peers::PeerRef* found = lookupDestination(frame, d);
  wire::Peerinfo* p = found != nullptr ? found->record : nullptr;
  const auto now = wallNow();
  // A peer not confirmed in time is as good as unknown: the router path.
  const bool fresh = p != nullptr && !p->IsDead(now);
  // A stale peer is passed as null and gets the network key, not its own. When no key comes back,
  // frameKey has already counted the drop.
  const std::optional<keys::SendKey> key = frameKey(fresh ? p : nullptr);
  if (!key) return;
  // Recent traffic is looked up by the destination address, not the peer's: for a host behind a
  // gateway the two differ, and HandleDatapackage notes receipts by source address.
  const peers::PathChoice choice =
      fresh ? peers::framePath(*p, d && peers_.heardRecently(*d, now), s.MyConfig.HideMe)
            : peers::PathChoice{};
  const std::string_view to = choice.path == peers::Path::kRouter ? liveRouter() : choice.address;
  if (choice.path == peers::Path::kRouter && to.empty()) {
    s.counters.drop(DropReason::kNoRouter);  // no live router: the frame is dropped
  } else {
    sendSealed(frame, *key, to);
    // Counted for the peer that takes the frame, which is the gateway for hosts behind it. While
    // batching is on, this happens at queueing, before the actual send.
    s.counters.noteSent(choice.path, found != nullptr ? found->ip : std::nullopt, frame.size());
  }
  if (logLines) logFramePath(choice, p, fresh, text(d), to);
}

std::optional<keys::SendKey> CommunicationChannel::frameKey(const wire::Peerinfo* peer) {
  NodeState& s = deps_.state;
  // The empty Cipherkey goes with the shared network key. The result points into the node state
  // and owns nothing.
  if (peer == nullptr) return keys::SendKey{false, {}, &s.networkKey};
  keys::SendTarget target{true, peer->IP, peer->Publickey, peer->EnableAsymmetric};
  const keys::SendKey key = keys::chooseSendKey(target, static_cast<int>(s.MyConfig.Aclevel), s.sendkey,
                                                s.networkKey, deps_.random);
  // A frame the security level forbids is dropped here; it does not fall back to the network key
  // or a router.
  if (key.drop) {
    s.counters.drop(DropReason::kSecurityLevel);
    return std::nullopt;
  }
  return key;
}

// Without a batch the frame is encrypted and sent at once. With one it only takes a slot and
// leaves at the next flushFrames, so whoever turns batching on must also flush.
void CommunicationChannel::sendSealed(const base::Bytes& frame, const keys::SendKey& key,
                                      std::string_view to) {
  if (frameBatch_ == nullptr) {
    payloadBuffer_.clear();
    key.cipher->encryptFrame(frame, payloadBuffer_);
    sendDataPackage(payloadBuffer_, key.Cipherkey, to);
    return;
  }
  // A full queue is sent first, which resets the count to 0 and frees the slot taken next.
  if (pendingCount_ == pending_.size()) flushFrames();
  // Copies: a key renewal for a later frame replaces the Cipherkey's bytes.
  PendingFrame& pending = pending_[pendingCount_++];
  pending.payload.clear();
  // The slot's payload is complete only after run(), so pending_ must not be resized while frames
  // wait.
  frameBatch_->addEncrypt(*key.cipher, frame, pending.payload);
  pending.Cipherkey.assign(key.Cipherkey.begin(), key.Cipherkey.end());
  pending.to.assign(to);
}

void CommunicationChannel::batchFrames(bool on) {
  // Waiting frames need the present engine and slots, so they go out before either is replaced or
  // released.
  flushFrames();
  if (!on) {
    // The batch goes before the engine it was built on. HandleDatapackage then passes a null
    // engine to its decryption.
    frameBatch_.reset();
    cbcEngine_.reset();
    pending_.clear();
    return;
  }
  cbcEngine_ = cryption::CbcBatch::create();
  frameBatch_ = std::make_unique<framecrypt::FrameBatch>(*cbcEngine_);
  pending_.resize(kMaxBatchedFrames);
}

void CommunicationChannel::flushFrames() {
  // Also covers batching being off: the count rises only while frameBatch_ exists, so the pointer
  // is not used when null.
  if (pendingCount_ == 0) return;
  frameBatch_->run();
  // Sent in the order queued. The slots stay allocated and only the count is reset, so their
  // buffers serve the next round.
  for (std::size_t i = 0; i < pendingCount_; ++i) {
    sendDataPackage(pending_[i].payload, pending_[i].Cipherkey, pending_[i].to);
  }
  pendingCount_ = 0;
}

// The message only borrows the payload and Cipherkey, so neither may lie in sendBuffer_, which
// ToBytes writes. Group and channel are what the receiver's matchesSelfKey compares with its own.
void CommunicationChannel::sendDataPackage(base::ByteView payload, base::ByteView Cipherkey,
                                           std::string_view to) {
  wire::UdpMsgView msg;
  msg.MsgType = wire::MessageType::DataPackage;
  msg.Group = deps_.state.group;
  msg.WorkChanID = chanId_;
  msg.Payload = payload;
  msg.Cipherkey = Cipherkey;
  msg.ToBytes(sendBuffer_);
  (void)deps_.udp.sendTo(sendBuffer_, to);
}

// The one log site of a sent frame, called when the frame's log budget
// allows; the lines say which rule chose the path.
void CommunicationChannel::logFramePath(const peers::PathChoice& choice, const wire::Peerinfo* p, bool fresh,
                                        const std::string& d, std::string_view to) const {
  // Not fresh means no peer or a dead one, so a non-null p here is a dead peer. Past this block p
  // is not null, and the cases below use it unchecked.
  if (!fresh) {
    base::logf("chan id:{} ,new IP {}，send via router {}...\n", chanId_, d, to);
    base::logItems("ok:", p != nullptr, "v==nil:", false, "ispeer:", p != nullptr,
                   "peer is dead:", p != nullptr, "redirect data to", d, "(",
                   p ? std::string_view(p->UDPUrl) : std::string_view(), ") by router:", to);
    return;
  }
  switch (choice.path) {
    case peers::Path::kLan:
      base::logItems("Can Direct Connect by Lan=", p->CanDirectConnect, "send data to", d, "(", p->UDPUrl,
                     ") by LAN.");
      base::debugItems("chan id:", chanId_,
                       "read tap sucessed. because destination in local area network, send to local url ",
                       to);
      return;
    case peers::Path::kDirect:
      base::logItems("Can Direct Connect=", p->CanDirectConnect, "send data to", d, "(", p->UDPUrl,
                     ") directly.");
      base::debugItems("chan id:", chanId_, "read tap sucessed. send to ", to);
      return;
    case peers::Path::kRouter:
      base::debugf("chan id:{} ,destination ip: {} can not connect directly，send via router {}...\n",
                   chanId_, d, to);
      base::logItems("Can Direct Connect=", p->CanDirectConnect, "redirect data to", d, "(", p->UDPUrl,
                     ") by router.");
      return;
  }
}

// The payload stays sealed: only its destination MAC is read, and the envelope goes on with the
// Cipherkey it came with, for the final receiver to open.
void CommunicationChannel::redirectDataPackage(const wire::UdpMsgView& msg) {
  const std::optional<tap::MacAddress> named = tap::EtherNetPackage(msg.Payload).destinationMac();
  const peers::PeerRef* found = named ? peers_.find(*named) : nullptr;
  wire::Peerinfo* p = found != nullptr ? found->record : nullptr;
  // Unlike onFrame, an unknown or dead peer means a drop: a fallback to the router could return
  // the envelope to where it came from.
  if (p == nullptr || p->IsDead(wallNow())) {
    deps_.state.counters.drop(DropReason::kNoPeer);
    return;
  }
  msg.ToBytes(sendBuffer_);
  const peers::PathChoice choice = peers::relayPath(*p);
  std::string_view to = choice.address;
  if (choice.path == peers::Path::kRouter) {
    // Replaces the address with the router's for the log below; it is empty when no router is
    // live.
    sendViaLiveRouter(sendBuffer_, &to);
  } else {
    (void)deps_.udp.sendTo(sendBuffer_, to);
  }
  // The debug flag is tested first, so the log budget is not asked when nothing would be written.
  if (!deps_.state.debug() || !packetLogAllowed()) return;
  const std::string d = tap::EtherNetPackage(msg.Payload).DestinationIP();
  switch (choice.path) {
    case peers::Path::kLan:
      base::debugItems("chan id:", chanId_, "redirect datapackage to ", d,
                       " sucessed. because destination in local area network, send via local url ", p->IP,
                       "/", to);
      return;
    case peers::Path::kDirect:
      base::debugItems("chan id:", chanId_, "redirect datapackage to ", d, " sucessed.recirect via ", p->IP,
                       "/", to);
      return;
    case peers::Path::kRouter:
      base::debugf("chan id:{} ,destination ip {} can not connect directly，send via router {}...\n", chanId_,
                   d, to);
      return;
  }
}

}  // namespace vez::node
