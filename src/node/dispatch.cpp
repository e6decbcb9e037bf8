// handleUDPData: every byte string that reaches the channel's endpoint is
// decoded here and handed to the handler of its message family. Handlers run
// on the loop in arrival order; the ones that wait (repeated answers) arm
// timers instead of blocking.
#include "base/logger.hpp"
#include "node/channel.hpp"

namespace vez::node {

void CommunicationChannel::onDatagram(base::ByteView bytes, std::string_view sender) {
  auto msg = wire::bytesToUdpMsgView(bytes);
  if (msg) {
    using wire::MessageType;
    switch (msg->MsgType) {
      case MessageType::DataPackage:
        deliverOrRelay(*msg, sender);
        break;
      case MessageType::AskConnection:
        HandleAskConnection(sender, bytes);
        break;
      case MessageType::ConnectionAnswer:
        onConnectionAnswer(*msg, sender, true);
        break;
      case MessageType::ConnectionSuccess:
        onConnectionAnswer(*msg, sender, false);
        break;
      case MessageType::ReplyPulse:
      case MessageType::ReplyPulseList:
        onPulseAnswer(*msg, sender);
        break;
      case MessageType::AskLanConnection:
        doLanConnecitonAnswer(*msg, sender);
        break;
      case MessageType::LanConnectionAnswer:
        updatePeerIsSameLanFlag(base::toString(msg->Payload), sender);
        break;
      case MessageType::PulseRefused:
        onPulseRefused(*msg, sender);
        break;
      case MessageType::NatTestPulse:
        onNatTestAnswer(*msg, sender);
        break;
      case MessageType::StartReplyScan:
        onStartReplyScan(*msg, sender);
        break;
      case MessageType::StopReplyScan:
        onStopReplyScan(*msg, sender);
        break;
      default:
        // The rest carry nothing for a node (ReturnIPNotice, UpdateConnection, pulses).
        break;
    }
  }
  if (deps_.state.debug() && packetLogAllowed()) {
    base::logf("chan id:{} ,udp read from raddr: {}\n{}\n", chanId_, sender, base::toHex(bytes));
  }
}

bool CommunicationChannel::packetLogAllowed() const {
  return natOrDebug() && deps_.state.packetLog.allow(deps_.loop.clock().now());
}

}  // namespace vez::node
