// Answers of the router servers: pulse answers (external address, NAT type,
// liveness), NAT-test answers and the refusal that stops the node. Each is
// taken only from a configured router's address for it: anyone can write a
// router's address as a datagram's source, but only at the ports the router
// answers from, and a refusal only right after a pulse it answers.
#include "base/logger.hpp"
#include "config/paths.hpp"
#include "config/startup_hints.hpp"
#include "node/channel.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::node {

namespace {
std::string ipTextOf(const std::string& address) {
  auto ip = wire::IPPortAddress(address).IP();
  if (ip) return ip->String();
  auto colon = address.rfind(':');
  return colon == std::string::npos ? address : address.substr(0, colon);
}
}  // namespace

void CommunicationChannel::onPulseAnswer(const wire::UdpMsgView& msg, std::string_view sender) {
  RouterEntry* router = routerAt(sender, RouterPort::kMain, "pulse answer");
  if (router == nullptr) return;
  NodeState& s = deps_.state;
  std::string payload = base::toString(msg.Payload);
  const std::string a = payload.substr(0, payload.find('/'));
  s.MyNatType = static_cast<wire::NATType>(static_cast<std::int32_t>(msg.Group));
  ++s.counters.pulseAnswers;
  const std::string o = externalAddr_;
  const wire::IPPortAddress fresh(a);
  if (!o.empty() && !fresh.IPEqual(o) && !s.configServerAddress.empty()) {
    deps_.host.reportPublicIP(ipTextOf(a), ipTextOf(o));
  }
  if (!fresh.Equal(o)) deps_.loop.post([this] { resetPeerFlags(); });
  const auto now = wallNow();
  lastReceivePulsTime_ = now;
  externalAddr_ = a;
  router->second.UpdateTime = now;
  base::logf("信道:{}  成功接收路由握手服务器心跳回应，组网正常/{}.\n", chanId_, wire::StringCn(s.MyNatType));
  base::logItems("自己的外网地址:", a, "/", testNatUrl_);
  s.IsPulseRunning = true;
  const std::string pulseFile =
      deps_.paths.UnderConfigPath(config::groupFileName(s.OriginGroupStr, "-pulse.dat"));
  (void)deps_.files.write(pulseFile, base::asBytes("1\n"), config::kSharedFileMode);
  if (s.debug()) base::logItems("自己的外网地址:", a, "/", testNatUrl_);
}

void CommunicationChannel::resetPeerFlags() {
  peers_.forEach([this](wire::Peerinfo& peer) {
    scanTables_.forgetSuccess(peer.IP);
    peer.CanDirectConnect = false;
    peer.IsSameLan = false;
  });
}

void CommunicationChannel::onNatTestAnswer(const wire::UdpMsgView& msg, std::string_view sender) {
  if (routerAt(sender, RouterPort::kTest, "NAT-test answer") == nullptr) return;
  testNatUrl_ = base::toString(msg.Payload);
  base::logItems("成功收到NAT测试回应：", testNatUrl_);
  if (!externalAddr_.empty() && !wire::IPPortAddress(externalAddr_).IPEqual(testNatUrl_) &&
      !deps_.state.configServerAddress.empty()) {
    deps_.host.reportPublicIP(ipTextOf(testNatUrl_), ipTextOf(externalAddr_));
  }
}

void CommunicationChannel::onPulseRefused(const wire::UdpMsgView& msg, std::string_view sender) {
  // One forged datagram must not end the node: a refusal counts only from
  // the router's address, as the answer to a pulse just sent to it.
  RouterEntry* router = routerAt(sender, RouterPort::kMain, "PulseRefused");
  if (router == nullptr) return;
  auto sent = pulseSentAt_.find(router->first);
  if (sent == pulseSentAt_.end() || deps_.loop.clock().now() - sent->second > kRefusalAnswersPulseWithin) {
    if (packetLogAllowed())
      base::logItems("PulseRefused from", sender, "ignored: it answers no recent pulse");
    return;
  }
  base::logf("信道:{}  路由返回心跳异常：{}.\n", chanId_, base::toString(msg.Payload));
  base::logItems("退出执行，请重新启动程序");
  base::logItems(
      config::startupHint(config::StartupFailure::kPulseRefused, base::toString(msg.Payload), sender));
  deps_.host.stopNode(1, "路由返回心跳异常\n");
}

}  // namespace vez::node
