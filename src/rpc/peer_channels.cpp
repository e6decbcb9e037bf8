#include "rpc/peer_channels.hpp"

#include "rpc/channel.hpp"

namespace vez::rpc {

namespace {

base::Result<ChannelPtr> defaultChannel(const std::string& url) {
  return makeChannel(url, std::chrono::duration_cast<std::chrono::milliseconds>(PeerChannels::kIdleTimeout));
}

}  // namespace

PeerChannels::PeerChannels(const base::Clock& clock, ChannelFactory factory)
    : clock_(clock), factory_(factory ? std::move(factory) : ChannelFactory(defaultChannel)) {}

base::Result<ChannelPtr> PeerChannels::get(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    auto now = clock_.now();
    sweepLocked(now);
    if (auto it = entries_.find(url); it != entries_.end()) {
      it->second.lastUsed = now;
      return it->second.channel;
    }
  }
  // Resolving may block: not under the lock. A channel connects only at its
  // first call, so one made in vain by a racing thread costs nothing.
  auto made = factory_(url);
  if (!made) return made;
  std::lock_guard lock(mutex_);
  auto now = clock_.now();
  auto [it, inserted] = entries_.try_emplace(url, Entry{*made, now});
  if (!inserted) {
    it->second.lastUsed = now;
    return it->second.channel;
  }
  ChannelPtr channel = it->second.channel;
  if (entries_.size() > kMaxPeers) {
    // The least recently used other peer makes room.
    auto oldest = entries_.end();
    for (auto e = entries_.begin(); e != entries_.end(); ++e) {
      if (e != it && (oldest == entries_.end() || e->second.lastUsed < oldest->second.lastUsed)) oldest = e;
    }
    entries_.erase(oldest);
  }
  return channel;
}

void PeerChannels::drop(const std::string& url, const ChannelPtr& channel) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(url); it != entries_.end() && it->second.channel == channel) entries_.erase(it);
}

std::size_t PeerChannels::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void PeerChannels::sweepLocked(base::TimePoint now) {
  std::erase_if(entries_, [&](const auto& e) { return now - e.second.lastUsed >= kIdleTimeout; });
}

}  // namespace vez::rpc
