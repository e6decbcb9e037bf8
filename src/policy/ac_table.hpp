// The port access policy: which TCP and UDP ports may take part in traffic
// over the virtual network. In-lists limit the destination port of frames
// arriving from peers; out-lists limit the source port of frames this node
// sends. An empty list leaves its protocol and direction open. Stateless:
// every frame is judged alone, so replies to outgoing connections arrive at
// ephemeral ports that an in-list must name to let them through.
//
// The node state owns one AcTable, filled by InitPort during start-up before
// any traffic flows and only read afterwards (no lock needed).
#pragma once

#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "policy/port_range.hpp"
#include "tap/packet.hpp"

namespace vez::policy {

using PortList = std::vector<PortRange>;

// Parses "80,801-803": items split at ",", each item at "-". One part is a
// single port, two parts a range (either order); an item of three or more
// parts is skipped silently; an item with a part that is not a decimal
// number is skipped with the log line "port  [<parts>]  format error: <why>".
PortList parsePortList(std::string_view text);

class AcTable {
 public:
  void InitPort(std::string_view tcpIn, std::string_view tcpOut, std::string_view udpIn,
                std::string_view udpOut);

  // Frame read from the virtual interface: judged by its source port.
  // A dropped frame writes "不符合出口开放策略，包丢弃。" in debug mode,
  // unless logRefusal is false (the caller's per-packet log budget is spent).
  bool CanPortOut(base::ByteView frame, bool logRefusal = true) const;
  // Decrypted frame from a peer: judged by its destination port. A dropped
  // frame writes "act.CanPortIn failed. <port> / <protocol>" in debug mode,
  // unless logRefusal is false.
  bool CanPortIn(base::ByteView frame, bool logRefusal = true) const;

  // The same judgements on a port already read from a packet.
  bool allowsOut(const tap::PortInfo& info) const;
  bool allowsIn(const tap::PortInfo& info) const;

  const PortList& tcpinports() const { return tcpinports_; }
  const PortList& udpinports() const { return udpinports_; }
  const PortList& tcpoutports() const { return tcpoutports_; }
  const PortList& udpoutports() const { return udpoutports_; }

 private:
  PortList tcpinports_;
  PortList udpinports_;
  PortList tcpoutports_;
  PortList udpoutports_;
};

}  // namespace vez::policy
