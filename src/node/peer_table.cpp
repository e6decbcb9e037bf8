// The peer table: saving introduced records, the IP-to-MAC upkeep and the
// removal of peers.
#include <algorithm>
#include <cstring>

#include "base/logger.hpp"
#include "node/channel.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::node {

namespace {
// A key text longer than this is a real public key worth a random key.
constexpr std::size_t kMinKeyForRandomKey = 101;
}  // namespace

wire::Peerinfo* CommunicationChannel::findPeer(std::string_view macText) {
  auto it = peers_.find(macText);
  return it == peers_.end() ? nullptr : &it->second;
}

void CommunicationChannel::savePeer(const wire::Peerinfo& record) {
  NodeState& s = deps_.state;
  wire::Peerinfo n = record;
  const std::string k = net::macText(n.Mac);
  n.UpdateTime = wallNow();
  wire::Peerinfo* stored = findPeer(k);
  if (stored != nullptr) {
    wire::Peerinfo& o = *stored;
    if (o.CanDirectConnect) answerDirectConnection(o.UDPUrl);
    const wire::IPPortAddress oldUrl(o.UDPUrl);
    if (!oldUrl.IPEqual(n.UDPUrl)) scanTables_.cancel(o.IP);
    if (oldUrl.Equal(n.UDPUrl)) {
      o.CanDirectConnect = o.CanDirectConnect || n.CanDirectConnect;
      o.IsSameLan = o.IsSameLan || n.IsSameLan;
      o.UpdateTime = n.UpdateTime;
      o.EnableAsymmetric = n.EnableAsymmetric;
      o.Publickey = n.Publickey;
    } else {
      o = n;
    }
  } else {
    if (peers_.size() >= kMaxPeers) {
      base::debugItems("peer table full, not saved:", n.IP);
      return;
    }
    stored = &peers_.emplace(k, n).first->second;
  }
  if (!stored->IsSameLan) askLanConneciton(*stored);

  tap::MacAddress mac{};
  std::memcpy(mac.data(), n.Mac.data(), std::min(n.Mac.size(), mac.size()));
  auto held = s.IPToMac.find(n.IP);
  if (held != s.IPToMac.end() && held->second != mac) {
    // The address now belongs to n: forget the peer that held it.
    peers_.erase(net::macText(held->second));
  }
  if (held == s.IPToMac.end() && s.IPToMac.size() >= kMaxAddressEntries) s.IPToMac.erase(s.IPToMac.begin());
  s.IPToMac[n.IP] = mac;

  if (s.debug()) {
    base::logItems("Save Peer:\n", n.PrintToString());
    base::logItems("My extenal addr:", externalAddr_);
  }
  if (n.Publickey.size() >= kMinKeyForRandomKey) s.sendkey.UpdateKey(n.IP, n.Publickey);
}

void CommunicationChannel::ClearPeers(const wire::Peerinfo* record) {
  NodeState& s = deps_.state;
  if (record != nullptr) {
    base::debugItems("Clear peer:", record->String());
    peers_.erase(net::macText(record->Mac));
    s.IPToMac.erase(record->IP);
    return;
  }
  if (s.debug() && !peers_.empty()) base::logItems("Clear all peers");
  peers_.clear();
  s.IPToMac.clear();
  bufferKey_.Clear();
}

}  // namespace vez::node
