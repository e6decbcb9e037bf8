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

net::MacText destinationMac(base::ByteView frame) {
  return net::MacText(frame.size() < net::kMacBytes ? base::ByteView() : frame.first(net::kMacBytes));
}
}  // namespace

bool CommunicationChannel::sendViaLiveRouter(base::ByteView bytes, std::string* router) {
  std::string url = liveRouter();
  if (router != nullptr) *router = url;
  if (url.empty()) return false;  // no live router: the envelope is dropped
  (void)deps_.udp.sendTo(bytes, url);
  return true;
}

void CommunicationChannel::countRouterSend(bool sent, std::string_view peerIP, std::size_t bytes) {
  if (sent) {
    deps_.state.counters.noteSent(DataPath::kRouter, peerIP, bytes);
  } else {
    deps_.state.counters.drop(DropReason::kNoRouter);
  }
}

wire::Peerinfo* CommunicationChannel::lookupDestination(base::Bytes& frame, const std::string& destination) {
  if (wire::Peerinfo* p = findPeer(destinationMac(frame).view())) return p;
  auto rewrite = [&](const std::string& ip) -> wire::Peerinfo* {
    auto it = deps_.state.IPToMac.find(ip);
    if (it == deps_.state.IPToMac.end() || frame.size() < net::kMacBytes) return nullptr;
    std::memcpy(frame.data(), it->second.data(), net::kMacBytes);
    return findPeer(net::MacText(it->second).view());
  };
  if (deps_.state.IPToMac.count(destination) != 0) return rewrite(destination);
  std::string gateway = deps_.state.routerlist.getNextHop(destination);
  if (!gateway.empty() && deps_.state.IPToMac.count(gateway) != 0) return rewrite(gateway);
  return nullptr;
}

void CommunicationChannel::onFrame(base::Bytes& frame) {
  NodeState& s = deps_.state;
  tap::EtherNetPackage eth(frame);
  const std::string d = eth.DestinationIP();
  const std::string src = eth.SourceIP();
  if (src == s.vpnip) {
    auto ip = net::IPAddress::parse(d);
    if (!ownNet_ || !ip || !ownNet_->contains(*ip)) return;
  }
  auto packet = eth.IPPackage();
  if (s.debug()) {
    if (packet && packet->version() == 6 && packet->bytes().size() > 40 &&
        packet->bytes()[6] == kProtocolIcmpV6) {
      base::logItems("TypeCode = ", static_cast<int>(packet->bytes()[40]));
    }
    base::logItems(src, "======>", d);
  }
  if (!s.act.CanPortOut(frame)) {
    s.counters.drop(DropReason::kPortOut);
    return;
  }
  if (s.debug() && frame.size() >= 2 * net::kMacBytes) {
    base::logf("Tap Data From srcip:{}/{} -----------> dstip:{}/{}\n",
               net::macText(base::ByteView(frame).subspan(net::kMacBytes, net::kMacBytes)), src,
               destinationMac(frame).view(), d);
  }
  if (src == d) {
    base::debugItems("源IP:", src, "-->目标IP:", d, "地址相同，过滤");
    return;
  }
  wire::UdpMsgView msg;
  msg.MsgType = wire::MessageType::DataPackage;
  msg.Group = s.group;
  msg.WorkChanID = chanId_;
  payloadBuffer_.clear();
  wire::Peerinfo* p = lookupDestination(frame, d);
  const auto now = wallNow();
  if (p == nullptr || p->IsDead(now)) {
    s.networkKey.encryptFrame(frame, payloadBuffer_);
    msg.Payload = payloadBuffer_;
    msg.ToBytes(sendBuffer_);
    std::string router;
    countRouterSend(sendViaLiveRouter(sendBuffer_, &router), p ? p->IP : std::string(), frame.size());
    if (natOrDebug()) {
      base::logf("chan id:{} ,new IP {}，send via router {}...\n", chanId_, d, router);
      base::logItems("ok:", p != nullptr, "v==nil:", false, "ispeer:", p != nullptr,
                     "peer is dead:", p != nullptr && p->IsDead(now), "redirect data to", d, "(",
                     p ? p->UDPUrl : "", ") by router:", router);
    }
    return;
  }
  keys::SendTarget target{true, p->IP, p->Publickey, p->EnableAsymmetric};
  auto decision = keys::encryptForPeer(target, static_cast<int>(s.MyConfig.Aclevel), s.sendkey, s.networkKey,
                                       deps_.random, frame, payloadBuffer_);
  if (decision.drop) {
    s.counters.drop(DropReason::kSecurityLevel);
    return;
  }
  msg.Payload = payloadBuffer_;
  msg.Cipherkey = decision.Cipherkey;
  msg.ToBytes(sendBuffer_);
  // hide_me: this node never shows its own address to a peer; every frame
  // goes through a router, which keeps the node's public address to itself.
  if (!s.MyConfig.HideMe) {
    if (p->IsSameLan && !p->LocalURL.empty() && !p->LocalURL.front().empty()) {
      (void)deps_.udp.sendTo(sendBuffer_, p->LocalURL.front());
      s.counters.noteSent(DataPath::kLan, p->IP, frame.size());
      if (natOrDebug()) {
        base::logItems("Can Direct Connect by Lan=", p->CanDirectConnect, "send data to", d, "(", p->UDPUrl,
                       ") by LAN.");
      }
      base::debugItems("chan id:", chanId_,
                       "read tap sucessed. because destination in local area network, send to local url ",
                       p->LocalURL.front());
      return;
    }
    auto t = s.receiveTime.find(d);
    bool recent = t != s.receiveTime.end() && now - t->second < kDirectPathFreshFor;
    if (p->CanDirectConnect && recent) {
      (void)deps_.udp.sendTo(sendBuffer_, p->UDPUrl);
      s.counters.noteSent(DataPath::kDirect, p->IP, frame.size());
      if (natOrDebug()) {
        base::logItems("Can Direct Connect=", p->CanDirectConnect, "send data to", d, "(", p->UDPUrl,
                       ") directly.");
      }
      base::debugItems("chan id:", chanId_, "read tap sucessed. send to ", p->UDPUrl);
      return;
    }
  }
  std::string router;
  countRouterSend(sendViaLiveRouter(sendBuffer_, &router), p->IP, frame.size());
  base::debugf("chan id:{} ,destination ip: {} can not connect directly，send via router {}...\n", chanId_, d,
               router);
  if (natOrDebug()) {
    base::logItems("Can Direct Connect=", p->CanDirectConnect, "redirect data to", d, "(", p->UDPUrl,
                   ") by router.");
  }
}

void CommunicationChannel::redirectDataPackage(const wire::UdpMsgView& msg) {
  wire::Peerinfo* p = findPeer(destinationMac(msg.Payload).view());
  if (p == nullptr || p->IsDead(wallNow())) {
    deps_.state.counters.drop(DropReason::kNoPeer);
    return;
  }
  msg.ToBytes(sendBuffer_);
  const std::string d = tap::EtherNetPackage(msg.Payload).DestinationIP();
  if (p->IsSameLan && !p->LocalURL.empty()) {
    (void)deps_.udp.sendTo(sendBuffer_, p->LocalURL.front());
    base::debugItems("chan id:", chanId_, "redirect datapackage to ", d,
                     " sucessed. because destination in local area network, send via local url ", p->IP, "/",
                     p->LocalURL.front());
    return;
  }
  if (p->CanDirectConnect) {
    (void)deps_.udp.sendTo(sendBuffer_, p->UDPUrl);
    base::debugItems("chan id:", chanId_, "redirect datapackage to ", d, " sucessed.recirect via ", p->IP,
                     "/", p->UDPUrl);
    return;
  }
  std::string router;
  sendViaLiveRouter(sendBuffer_, &router);
  base::debugf("chan id:{} ,destination ip {} can not connect directly，send via router {}...\n", chanId_, d,
               router);
}

}  // namespace vez::node
