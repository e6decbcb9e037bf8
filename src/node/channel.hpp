// The communication channel: the node's data path. It borrows the peer table
// (NodeState::peers), keeps the bookkeeping of the link to the router servers, and is driven by its
// loop: datagrams from the UDP endpoint (onDatagram), frames from the virtual
// device (onFrame) and the timers it arms in Start. It never blocks; RSA work
// happens only when a key is made or changes.
//
// Everything runs on the loop thread, so the tables are plain maps and a
// record is changed in place where the protocol copies, changes and stores it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/file_store.hpp"
#include "base/random.hpp"
#include "base/rate_limit.hpp"
#include "base/scheduler.hpp"
#include "config/paths.hpp"
#include "cryption/cbc_batch.hpp"
#include "cryption/rsa.hpp"
#include "framecrypt/frame_batch.hpp"
#include "keys/cert_store.hpp"
#include "keys/key_choice.hpp"
#include "keys/random_key.hpp"
#include "nat/negotiations.hpp"
#include "nat/port_scanner.hpp"
#include "nat/reply_scanner.hpp"
#include "nat/scan_host.hpp"
#include "nat/scan_tables.hpp"
#include "net/ip_address.hpp"
#include "net/mac_text.hpp"
#include "node/node_ports.hpp"
#include "node/node_state.hpp"
#include "node/virtual_device.hpp"
#include "peers/path_choice.hpp"
#include "peers/peer_table.hpp"
#include "wire/peerinfo.hpp"
#include "wire/udp_msg.hpp"

namespace vez::node {

// Protocol timings.
inline constexpr std::chrono::seconds kPulseGap{1};  // between routers of one pass
inline constexpr std::chrono::seconds kNatTestEvery{180};
inline constexpr std::chrono::seconds kResetAfterSilence{60};  // pulses unanswered this long: reset
inline constexpr std::chrono::seconds kResetCheckAfterReset{60};
inline constexpr std::chrono::seconds kResetCheckIdle{10};
inline constexpr std::chrono::seconds kSleepCheckEvery{1};
inline constexpr std::chrono::seconds kSleepLimit{180};
inline constexpr std::chrono::seconds kLanProbeEvery{30};
inline constexpr std::chrono::milliseconds kAnswerRepeatGap{50};
inline constexpr std::chrono::milliseconds kKeepAliveGap{10};
// Tuning: a refusal ends the node only when it answers a pulse sent to that
// router this recently (a router answers at once; pulses go 20 to 39 s apart).
inline constexpr std::chrono::seconds kRefusalAnswersPulseWithin{5};
// Tuning: a claim on an address a fresh peer holds is logged this seldom.
inline constexpr std::chrono::seconds kAddressConflictLogEvery{60};
// Tuning: frames of one device wake sealed in one pass before they leave.
inline constexpr std::size_t kMaxBatchedFrames = 64;
// Collaborators of a channel, all borrowed and outliving it.
struct ChannelDeps {
  NodeState& state;
  base::Scheduler& loop;
  base::Random& random;
  base::FileStore& files;
  config::ProgramPaths& paths;
  DatagramPort& udp;
  VirtualDevice* device;  // null until the device exists (tests may leave it null)
  NodeHost& host;
  keys::CertStore& certs;
  const cryption::RsaKey& privateKey;
};

class CommunicationChannel final : private nat::ScanHost {
 public:
  CommunicationChannel(std::int32_t chanId, ChannelDeps deps);

  // Arms every task of the channel on the loop; they stop when ctx is cancelled.
  void Start(std::shared_ptr<base::Context> ctx);
  void SetSelfKey();
  wire::Peerinfo SelfPeer() const;
  std::vector<std::string> LocalURL() const;

  // Inputs from the loop.
  void onDatagram(base::ByteView bytes, std::string_view sender);  // handleUDPData
  void onFrame(base::Bytes& frame);                                // handletapdata
  // Batched, the frames of one device wake are sealed side by side (one pass
  // of the multi-buffer AES engine) and their envelopes leave at
  // flushFrames(), in order and byte for byte as unbatched; the host calls
  // flushFrames() at the end of every wake. Off (the default), each frame
  // leaves during onFrame.
  void batchFrames(bool on);
  void flushFrames();

  // Peer table. savePeer: false when nothing was saved. presentedKey: the
  // key the introduction carried, when record lost it to the security level.
  bool savePeer(const wire::Peerinfo& record) { return savePeer(record, record.Publickey); }
  bool savePeer(const wire::Peerinfo& record, base::ByteView presentedKey);
  void ClearPeers(const wire::Peerinfo* record);

  // Read access for the host and for tests.
  std::int32_t ChanID() const { return chanId_; }
  const std::string& ExternalAddr() const { return externalAddr_; }
  const std::string& testNatUrl() const { return testNatUrl_; }
  const std::string& selfkey() const { return selfkey_; }
  const peers::PeerMap& peers() const { return peers_.records(); }
  const std::unordered_map<std::string, std::string>& connectionSuccessStatus() const {
    return scanTables_.connectionSuccessStatus();
  }
  const nat::PortScanner& portScanner() const { return scanner_; }
  const nat::ReplyScanner& replyScanner() const { return replyScanner_; }
  bool hasLastPulsTime() const { return lastPulsTime_.has_value(); }

 private:
  // channel.cpp: sending.
  void send(const wire::UdpMsgView& msg, std::string_view address);
  void sendSimple(wire::MessageType type, std::uint64_t group, std::string_view payload,
                  std::string_view address);
  // The first router answered within 300 s, in table order; none: "". A view
  // of the router table's key: valid until the table changes.
  std::string_view liveRouter() const;
  std::string ownMacText() const;
  base::WallTime wallNow() const { return deps_.loop.clock().wallNow(); }
  bool natOrDebug() const;
  // natOrDebug() and the per-packet log budget allows one more line now:
  // the guard of every line written per frame or per received datagram.
  bool packetLogAllowed() const;

  // keep_alive.cpp
  void pulsePass();
  void pulseRouter(std::vector<std::string> routers, std::size_t index, std::shared_ptr<wire::Peerinfo> self);
  void autoResetUDP();
  void clearPeersAfterMachineSleep();
  void keepPeersAlive();
  void keepPeersAliveFrom(std::vector<std::string> keys, std::size_t index);
  void clearDeadPeers();
  void clearDeadPeersFrom(std::vector<std::string> keys, std::size_t index);
  void keepLanAlive();
  bool running() const { return ctx_ && !ctx_->cancelled(); }

  // channel.cpp: the configured router a datagram came from, at the port
  // the message it carries comes from (the test port for NAT-test answers,
  // the UDPUrl for the rest), compared as addresses; null for any other
  // sender, for which what names itself (one log line, budgeted).
  enum class RouterPort { kMain, kTest };
  using RouterEntry = std::pair<const std::string, wire::Routerinfo>;
  RouterEntry* routerAt(std::string_view sender, RouterPort port, std::string_view what) const;

  // dispatch.cpp / pulse_handlers.cpp
  void onPulseAnswer(const wire::UdpMsgView& msg, std::string_view sender);
  void onNatTestAnswer(const wire::UdpMsgView& msg, std::string_view sender);
  void onPulseRefused(const wire::UdpMsgView& msg, std::string_view sender);
  void resetPeerFlags();

  // data_inbound.cpp
  void deliverOrRelay(const wire::UdpMsgView& msg, std::string_view sender);
  void HandleDatapackage(const wire::UdpMsgView& msg, std::string_view sender);
  void learnDirectLink(wire::Peerinfo& peer, std::string_view sender);
  bool ownsSource(const peers::PeerRef* sender, const std::optional<net::IPAddress>& source) const;
  void dropUndecrypted(const keys::ReceiveDecision& decision, std::string_view sender);
  static DataPath inboundPath(const wire::Peerinfo* peer, bool viaRouter, std::string_view sender);

  // forwarding.cpp
  void redirectDataPackage(const wire::UdpMsgView& msg);
  bool sendViaLiveRouter(base::ByteView bytes, std::string_view* router = nullptr);
  const peers::PeerRef* lookupDestination(base::Bytes& frame,
                                          const std::optional<net::IPAddress>& destination);
  // The own virtual address as a value, parsed again only when its text changed.
  const std::optional<net::IPAddress>& ownIP();
  // The key that seals a frame for a fresh peer (the network key for none);
  // none, counted, when the security level forbids sending the frame.
  std::optional<keys::SendKey> frameKey(const wire::Peerinfo* peer);
  void sendSealed(const base::Bytes& frame, const keys::SendKey& key, std::string_view to);
  void sendDataPackage(base::ByteView payload, base::ByteView Cipherkey, std::string_view to);
  void logFramePath(const peers::PathChoice& choice, const wire::Peerinfo* peer, bool fresh,
                    const std::string& d, std::string_view to) const;

  // connection_handlers.cpp
  void HandleAskConnection(std::string_view sender, base::ByteView datagram);
  void onConnectionAnswer(const wire::UdpMsgView& msg, std::string_view sender, bool answerBack);
  void doLanConnecitonAnswer(const wire::UdpMsgView& msg, std::string_view sender);
  void updatePeerIsSameLanFlag(const std::string& mac, std::string_view address);
  void updatePeerCanDirectConnectFlag(const std::string& mac, std::string_view address);
  void answerDirectConnection(std::string_view address);
  void askLanConneciton(const wire::Peerinfo& peer);
  bool isSameLanPeer(const wire::Peerinfo& peer) const;
  bool IsSelfIP(std::string_view address) const;
  // Whether an answer from `from` may move the peer's public or LAN path:
  // to the path it already has at any time; elsewhere only while this node
  // negotiates with the peer and only to an address it expects
  // (nat/negotiations.hpp, and the IPs the peer's port scan probes).
  bool negotiating(const wire::Peerinfo& peer) const;
  bool mayMovePublicPath(const wire::Peerinfo& peer, std::string_view from) const;
  bool mayMoveLanPath(const wire::Peerinfo& peer, std::string_view from) const;
  void pathNotMoved(const wire::Peerinfo& peer, std::string_view from) const;
  // An introduced peer may join: its virtual address lies in the own virtual
  // network (or is a route-list gateway) and is not the node's own.
  bool mayJoin(const wire::Peerinfo& peer);

  // peer_table.cpp
  void addressConflict(const wire::Peerinfo& claim, const wire::Peerinfo& holder);
  // scan_handlers.cpp: reply-scan requests and what the scanners ask of the channel.
  std::optional<wire::Peerinfo> replyScanRequester(const wire::UdpMsgView& msg,
                                                   std::string_view sender) const;
  void onStartReplyScan(const wire::UdpMsgView& msg, std::string_view sender);
  void onStopReplyScan(const wire::UdpMsgView& msg, std::string_view sender);
  void startScans(const wire::Peerinfo& peer, const std::shared_ptr<base::Bytes>& answer);
  base::Result<std::size_t> sendScanDatagram(base::ByteView bytes, const std::string& address) override;
  void notifyReplyScan(const wire::Peerinfo& peer, bool start) override;
  void answerDirectConnection(const std::string& address) override {
    answerDirectConnection(std::string_view(address));
  }
  bool reachedDirectly(const wire::Peerinfo& peer) const override;
  void fetchCompanions(const std::string& ip,
                       std::function<void(base::Result<nat::CompanionIPs>)> done) override;
  std::vector<std::string> ownAddresses() const override;
  std::int32_t scanChanId() const override { return chanId_; }
  const std::string& ownVirtualIP() const override { return deps_.state.vpnip; }

  wire::Peerinfo* findPeer(std::string_view macText) { return peers_.find(macText); }

  std::int32_t chanId_;
  ChannelDeps deps_;
  std::shared_ptr<base::Context> ctx_;

  std::string externalAddr_;
  std::optional<base::WallTime> lastPulsTime_;
  std::optional<base::WallTime> lastReceivePulsTime_;
  // When the last pulse went to each router, by its router-table key.
  std::map<std::string, base::TimePoint, std::less<>> pulseSentAt_;
  base::WallTime lastNatTest_{};  // the epoch: the first pass tests at once
  std::string selfkey_;
  keys::RandomKey bufferKey_;
  peers::PeerTable& peers_;           // deps_.state.peers
  std::optional<net::IPNet> ownNet_;  // the virtual network, parsed once at Start
  std::string ownIPText_;             // the vpnip text ownIP_ was parsed from
  std::optional<net::IPAddress> ownIP_;
  nat::ScanTables scanTables_;  // connectionSuccessStatus and cancelScaning
  nat::PortScanner scanner_;
  nat::ReplyScanner replyScanner_;
  nat::Negotiations negotiations_;
  base::TokenBucket conflictLog_{1, kAddressConflictLogEvery};
  std::string testNatUrl_;

  // Frames of one device wake waiting for flushFrames(); the vector never
  // grows once made, as the batch holds pointers to the payloads.
  struct PendingFrame {
    base::Bytes payload;
    base::Bytes Cipherkey;
    std::string to;
  };
  std::unique_ptr<cryption::CbcBatch> cbcEngine_;
  std::unique_ptr<framecrypt::FrameBatch> frameBatch_;
  std::vector<PendingFrame> pending_;
  std::size_t pendingCount_ = 0;

  // Reused buffers of the packet paths.
  base::Bytes sendBuffer_;
  base::Bytes payloadBuffer_;
  base::Bytes frameBuffer_;
};

}  // namespace vez::node
