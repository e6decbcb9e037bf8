/*
 * Holds an end time for each peer in negotiation, by MAC text, and judges whether a datagram's
 * source is an address that peer is known by.
 */
#include "nat/negotiations.hpp"

#include <algorithm>

namespace vez::nat {

void Negotiations::open(std::string_view macText, base::TimePoint now) {
  const base::TimePoint until = now + kNegotiationWindow;
  if (auto it = until_.find(macText); it != until_.end()) {
    // The end never moves back, even if now is earlier than in a previous call.
    it->second = std::max(it->second, until);
    return;
  }
  if (until_.size() >= kMaxNegotiations) makeRoom(now);
  until_.emplace(std::string(macText), until);
}

bool Negotiations::isOpen(std::string_view macText, base::TimePoint now) const {
  auto it = until_.find(macText);
  return it != until_.end() && now <= it->second;
}

void Negotiations::makeRoom(base::TimePoint now) {
  // Strictly earlier, to agree with isOpen: an entry opened at 0 s is still open at 30 s and is
  // kept.
  std::erase_if(until_, [now](const auto& entry) { return entry.second < now; });
  if (until_.size() < kMaxNegotiations) return;
  auto first = std::min_element(until_.begin(), until_.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
  until_.erase(first);
}

namespace {

bool hostIs(std::string_view text, const net::IPAddress& ip) {
  if (text.empty()) return false;
  // Only the IP is compared; a text without a readable IP matches nothing.
  auto host = wire::IPPortAddress(text).IP();
  return host && *host == ip;
}

}  // namespace

bool expectedPublicAddress(const wire::Peerinfo& peer, const wire::Endpoint& from) {
  return hostIs(peer.UDPUrl, from.ip) || hostIs(peer.StunHost, from.ip) || reportedLanAddress(peer, from);
}

bool reportedLanAddress(const wire::Peerinfo& peer, const wire::Endpoint& from) {
  return std::any_of(peer.LocalURL.begin(), peer.LocalURL.end(),
                     [&](const std::string& lan) { return wire::isEndpoint(from, lan); });
}

}  // namespace vez::nat
