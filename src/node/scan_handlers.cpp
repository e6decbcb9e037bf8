// Port scans and reply scans as the channel starts and serves them: the
// scans after an introduction, the reply-scan requests that routers pass on,
// and what the scanners ask of the channel (sending, the router notices, the
// companion list from the configuration server).
#include "base/logger.hpp"
#include "node/channel.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::node {

namespace {
bool symmetricKind(wire::NATType t) {
  return t == wire::NATType::Symmetric || t == wire::NATType::SymmetricUDPFirewall;
}
}  // namespace

void CommunicationChannel::startScans(const wire::Peerinfo& peer,
                                      const std::shared_ptr<base::Bytes>& answer) {
  if (!running()) return;
  if (symmetricKind(deps_.state.MyNatType) && !symmetricKind(peer.NatType)) {
    replyScanner_.ReplyScan(peer, *answer, nat::kReplyScanWait);
  }
  if (natOrDebug()) base::logf("开始对{}({})进行端口扫描......\n", peer.IP, peer.UDPUrl);
  scanner_.ScanPort(peer, *answer);
}

// A request makes this node send to the address in the record: only a
// configured router may ask for that. The requester's record, or none.
std::optional<wire::Peerinfo> CommunicationChannel::replyScanRequester(const wire::UdpMsgView& msg,
                                                                       std::string_view sender) const {
  const bool start = msg.MsgType == wire::MessageType::StartReplyScan;
  if (routerAt(sender, RouterPort::kMain, start ? "StartReplyScan" : "StopReplyScan") == nullptr) {
    return std::nullopt;
  }
  wire::Peerinfo requester;
  requester.FromBytes(msg.Payload);
  return requester;
}

void CommunicationChannel::onStartReplyScan(const wire::UdpMsgView& msg, std::string_view sender) {
  auto from = replyScanRequester(msg, sender);
  if (!from) return;
  const wire::Peerinfo& requester = *from;
  wire::UdpMsg answer;
  answer.MsgType = wire::MessageType::ConnectionAnswer;
  answer.WorkChanID = chanId_;
  answer.Payload = base::toBytes(ownMacText());
  if (natOrDebug()) base::logf("收到{}请求回应扫描命令，开始回应扫描......", requester.IP);
  deps_.loop.post([this, requester, bytes = answer.ToBytes()]() mutable {
    if (running()) replyScanner_.ReplyScan(requester, std::move(bytes), nat::kReplyScanWait);
  });
}

void CommunicationChannel::onStopReplyScan(const wire::UdpMsgView& msg, std::string_view sender) {
  auto from = replyScanRequester(msg, sender);
  if (!from) return;
  const wire::Peerinfo& requester = *from;
  if (natOrDebug()) base::logf("收到{}停止扫描回应通知，即将终止扫描回应......", requester.IP);
  replyScanner_.stop(requester.IP);
  deps_.loop.post([this, to = requester.UDPUrl] {
    if (running()) answerDirectConnection(std::string_view(to));
  });
}

base::Result<std::size_t> CommunicationChannel::sendScanDatagram(base::ByteView bytes,
                                                                 const std::string& address) {
  return deps_.udp.sendTo(bytes, address);
}

// NotifyPeerStartReplyScan / NotifyPeerStopReplyScan: through the first live
// router, which passes the message on to the node at Domain.
void CommunicationChannel::notifyReplyScan(const wire::Peerinfo& peer, bool start) {
  const std::string router(liveRouter());
  if (router.empty()) return;
  const base::Bytes record = SelfPeer().ToBytes(deps_.state.ProgramID);
  wire::UdpMsgView msg;
  msg.MsgType = start ? wire::MessageType::StartReplyScan : wire::MessageType::StopReplyScan;
  msg.Payload = record;
  msg.Domain = peer.UDPUrl;
  send(msg, router);
  if (natOrDebug()) {
    if (start) {
      base::logItems("ask", peer.IP, "(", peer.UDPUrl, ") to reply port scanning by router.");
    } else {
      base::logItems("notify", peer.IP, "(", peer.UDPUrl, ") to end reply-scanning by router.");
    }
  }
}

bool CommunicationChannel::reachedDirectly(const wire::Peerinfo& peer) const {
  const wire::Peerinfo* stored = peers_.find(net::macText(peer.Mac));
  return stored != nullptr && stored->CanDirectConnect &&
         wire::IPPortAddress(stored->UDPUrl).IPEqual(peer.UDPUrl);
}

void CommunicationChannel::fetchCompanions(const std::string& ip,
                                           std::function<void(base::Result<nat::CompanionIPs>)> done) {
  if (deps_.state.configServerAddress.empty()) {
    done(base::makeError("no configuration server"));
    return;
  }
  deps_.host.getPublicIPList(ip, std::move(done));
}

std::vector<std::string> CommunicationChannel::ownAddresses() const {
  auto own = deps_.host.hostAddresses(10, {});
  own.push_back(deps_.state.vpnip);
  return own;
}

}  // namespace vez::node
