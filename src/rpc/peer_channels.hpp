// One gRPC channel per peer address, kept between calls: a slice download
// then costs one request on an open HTTP/2 connection instead of a TCP and
// HTTP/2 set-up through the tunnel. The same RPCs and messages go over the
// wire either way. Any thread may call; channels are shared, so calls to one
// peer run side by side on one connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace grpc {
class Channel;
}  // namespace grpc

namespace vez::rpc {

using ChannelPtr = std::shared_ptr<grpc::Channel>;
using ChannelFactory = std::function<base::Result<ChannelPtr>(const std::string& url)>;

class PeerChannels {
 public:
  // A desktop talks to a handful of peers; beyond this the least recently
  // used channel is closed.
  static constexpr std::size_t kMaxPeers = 16;
  // A channel unused this long is dropped at the next call; its connection
  // closes by itself after the same time without calls (kIdleTimeout is also
  // the channel's own idle setting).
  static constexpr std::chrono::seconds kIdleTimeout{60};

  // clock must outlive the cache. factory makes a channel for "host:port"
  // (tests pass their own); by default the shared client settings.
  explicit PeerChannels(const base::Clock& clock, ChannelFactory factory = {});

  // The peer's channel, made when there is none (or it idled out).
  base::Result<ChannelPtr> get(const std::string& url);
  // Forgets channel after a failed call, so the next call connects afresh
  // instead of waiting out the channel's reconnect back-off. A channel that
  // already replaced it stays.
  void drop(const std::string& url, const ChannelPtr& channel);
  std::size_t size() const;

 private:
  struct Entry {
    ChannelPtr channel;
    base::TimePoint lastUsed;
  };
  void sweepLocked(base::TimePoint now);

  const base::Clock& clock_;
  ChannelFactory factory_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace vez::rpc
