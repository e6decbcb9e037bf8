// The virtual interface as the rest of the node sees it: Ethernet frames in
// both directions, whatever the device kind. A point-to-point device carries
// bare IP packets, so frames read from it get a synthetic Ethernet header and
// frames written to it lose theirs. On an Ethernet device the system's ARP and
// neighbour questions are answered here and never reach the network.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/random.hpp"
#include "node/node_ports.hpp"
#include "node/node_state.hpp"
#include "tap/mac_address.hpp"
#include "tap/responder.hpp"
#include "tap/segment_coalesce.hpp"
#include "tap/segment_split.hpp"

namespace vez::node {

enum class DeviceType { kTun = 1, kTap = 2 };

class VirtualDevice {
 public:
  // state, raw and random must outlive the device. tapIp: "10.8.0.7/24".
  VirtualDevice(DeviceType type, std::string tapIp, NodeState& state, RawDevice& raw, base::Random& random);
  // Not copied: its hardware-address source points back at it.
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  DeviceType DevType() const { return type_; }
  const std::string& TapIP() const { return tapIp_; }
  // Own hardware address text; empty when none is set.
  std::string MacString() const;

  // Handles one read from the device. A frame for the network is handed to
  // toNetwork as a mutable buffer (the forwarding path rewrites its MAC);
  // ARP and neighbour solicitations are answered here.
  void onRead(base::ByteView raw, const std::function<void(base::Bytes& frame)>& toNetwork);
  // From now on every read starts with a virtio-net header and may be a TCP
  // or UDP segment far above the MTU: onRead splits it into the packets of
  // at most deviceMtu bytes a device without offloads would have handed
  // over, so the frames sent never depend on the offloads. A malformed read
  // is dropped. Point-to-point devices only.
  void splitOffloads(std::size_t deviceMtu);
  // With offloads: DirectWrite holds in-order TCP segments of one flow (and,
  // with joinUdp, equal UDP datagrams of one flow) and writes them to the
  // system as one large segment (tap::SegmentCoalescer); the host calls
  // flushWrites() before its loop waits again.
  void coalesceWrites(bool joinUdp = false);
  void flushWrites();
  // Writes one Ethernet frame to the system (the IP packet alone for a
  // point-to-point device). Errors are logged; the frame is lost. With now
  // (the data path), its lines stay within the node's per-packet log budget.
  void DirectWrite(base::ByteView frame, std::optional<base::TimePoint> now = std::nullopt);
  void close() { raw_.close(); }

 private:
  void writePacket(const tap::VirtioNetHeader& header, base::ByteView packet);
  void onPacket(base::ByteView raw, const std::function<void(base::Bytes& frame)>& toNetwork);
  void answer(base::ByteView frame);
  tap::MacSource macSource();

  DeviceType type_;
  std::string tapIp_;
  NodeState& state_;
  RawDevice& raw_;
  base::Random& random_;
  std::optional<tap::ResponderAddress> responder_;
  base::Bytes frame_;    // reused for every frame read
  tap::MacSource macs_;  // built once: framing asks it for every packet
  std::optional<tap::SegmentSplitter> splitter_;
  std::optional<tap::SegmentCoalescer> coalescer_;
  tap::SegmentCoalescer::Write toDevice_;         // what the coalescer writes goes through writePacket
  base::Bytes header_;                            // reused for every write with offloads
  std::optional<base::TimePoint> lastWriteTime_;  // of the packets held, for the log budget
};

}  // namespace vez::node
