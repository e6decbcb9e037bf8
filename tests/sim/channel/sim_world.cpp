/*
 * Answers a test's questions about traffic by rereading the network's recorded flow; nothing here
 * changes the world. The counters pick hops by the sending node's own port address and decode the
 * bytes again, so undecodable datagrams count for nothing. A test can save hops() before an action
 * and pass it as `since` to count only what followed.
 */
#include "sim_world.hpp"

#include <sstream>

namespace vez::sim {

namespace {

const char* typeName(wire::MessageType type) {
  // Indexed by the numeric message type, so order matters: "type9" holds slot 9 and keeps
  // PulseRefused at 10. Code 18 or above gives "unknown".
  static const char* const kNames[] = {
      "DataPackage",   "AskConnection",     "ConnectionAnswer", "Pulse",        "ReplyPulse",
      "ACK",           "ConnectionSuccess", "AskLanConnection", "LanAnswer",    "type9",
      "PulseRefused",  "ReturnIPNotice",    "UpdateConnection", "NatTestPulse", "StartReplyScan",
      "StopReplyScan", "RouterPulse",       "ReplyPulseList"};
  const auto code = static_cast<std::size_t>(type);
  return code < std::size(kNames) ? kNames[code] : "unknown";
}

std::string describe(base::ByteView bytes) {
  auto msg = wire::bytesToUdpMsgView(bytes);
  if (!msg) return "undecodable " + std::to_string(bytes.size()) + " bytes";
  std::string text = typeName(msg->MsgType);
  if (msg->MsgType == wire::MessageType::DataPackage) {
    text += " key=" + msg->DestinationKey() + (msg->Cipherkey.empty() ? " network-key" : " random-key");
  }
  return text;
}

}  // namespace

std::size_t SimWorld::dataSent(const SimNode& from, const std::string& to, std::size_t since) const {
  std::size_t n = 0;
  const auto& flow = net_.flow();
  for (std::size_t i = since; i < flow.size(); ++i) {
    if (flow[i].from != from.port.address() || flow[i].to != to) continue;
    auto msg = wire::bytesToUdpMsgView(flow[i].bytes);
    n += msg && msg->MsgType == wire::MessageType::DataPackage;
  }
  return n;
}

std::size_t SimWorld::sentOfType(const SimNode& from, wire::MessageType type, std::size_t since) const {
  std::size_t n = 0;
  const auto& flow = net_.flow();
  for (std::size_t i = since; i < flow.size(); ++i) {
    if (flow[i].from != from.port.address()) continue;
    auto msg = wire::bytesToUdpMsgView(flow[i].bytes);
    n += msg && msg->MsgType == type;
  }
  return n;
}

std::size_t SimWorld::peakPerSecond(const SimNode& from, wire::MessageType type) const {
  std::vector<base::TimePoint> times;
  for (const auto& hop : net_.flow()) {
    if (hop.from != from.port.address()) continue;
    auto msg = wire::bytesToUdpMsgView(hop.bytes);
    if (msg && msg->MsgType == type) times.push_back(hop.at);
  }
  std::size_t peak = 0;
  for (std::size_t first = 0, last = 0; last < times.size(); ++last) {
    while (times[last] - times[first] >= std::chrono::seconds(1)) ++first;
    peak = std::max(peak, last - first + 1);
  }
  return peak;
}

std::string SimWorld::flowText(std::size_t lastLines) const {
  const std::string all = net_.flowText(describe);
  std::size_t cut = all.size();
  // Walks back past lastLines + 1 newlines, the first one ending the last line. "a\nb\nc\n" with
  // lastLines 2 stops with cut 1, on the newline after "a", leaving "b\nc\n".
  for (std::size_t lines = 0; cut > 0 && lines <= lastLines; --cut) lines += all[cut - 1] == '\n';
  return (cut > 0 ? "...\n" : "") + all.substr(cut == 0 ? 0 : cut + 1);
}

}  // namespace vez::sim
