/*
 * Keeps one reassembly buffer per sender and bounds the total memory they use. AddSlice() finds or
 * creates the sender's entry, feeds it the slice, then evicts other senders, least recently heard
 * first, while the total is over budget. bufferedBytes_ is a running sum over all buffers, so
 * whatever grows, shrinks or erases a buffer must adjust it too.
 */
#include "udp/rec_buffer.hpp"

#include <algorithm>

namespace vez::udp {

RecBuffer::Sender& RecBuffer::senderFor(std::string_view sender, base::TimePoint now) {
  auto it = senders_.find(sender);
  if (it == senders_.end()) {
    // A maxSenders of 0 means no limit. Room is made before the insertion, so the newcomer cannot
    // be its own victim.
    if (limits_.maxSenders > 0 && senders_.size() >= limits_.maxSenders && evictLeastRecent(sender)) {
      ++senderEvictions_;
    }
    it = senders_.emplace(std::string(sender), Sender{UdpBufer(limits_.maxPacketsPerSender), now}).first;
  }
  it->second.lastHeard = now;
  return it->second;
}

// Scans all senders for the oldest lastHeard, skipping `keep`, and returns false when there is no
// other to remove.
bool RecBuffer::evictLeastRecent(std::string_view keep) {
  auto victim = senders_.end();
  for (auto it = senders_.begin(); it != senders_.end(); ++it) {
    if (it->first == keep) continue;
    if (victim == senders_.end() || it->second.lastHeard < victim->second.lastHeard) victim = it;
  }
  if (victim == senders_.end()) return false;
  bufferedBytes_ -= victim->second.buffer.bufferedBytes();
  senders_.erase(victim);
  return true;
}

void RecBuffer::enforceByteBudget(std::string_view keep) {
  while (bufferedBytes_ > limits_.maxBufferedBytes) {
    if (!evictLeastRecent(keep)) return;  // only `keep` is left; its own cap bounds it
    ++budgetEvictions_;
  }
}

std::optional<base::Bytes> RecBuffer::AddSlice(const UdpSlice& slice, std::string_view sender,
                                               base::TimePoint now) {
  auto& entry = senderFor(sender, now);
  // Taken after senderFor(), whose eviction may already have changed bufferedBytes_; the
  // difference is then this buffer's alone.
  const auto before = entry.buffer.bufferedBytes();
  auto joined = entry.buffer.AddSlice(slice, now);
  bufferedBytes_ = bufferedBytes_ - before + entry.buffer.bufferedBytes();
  enforceByteBudget(sender);
  return joined;
}

void RecBuffer::Clear(base::TimePoint now) {
  lastClear_ = now;
  for (auto it = senders_.begin(); it != senders_.end();) {
    auto& buffer = it->second.buffer;
    const auto before = buffer.bufferedBytes();
    buffer.Clear(now, kReassemblyTimeout);
    bufferedBytes_ -= before - buffer.bufferedBytes();
    // Senders left with an empty buffer are dropped, which frees their places under maxSenders.
    it = buffer.IsEmpty() ? senders_.erase(it) : std::next(it);
  }
}

// The first call clears at once; a direct Clear() also restarts the spacing.
bool RecBuffer::clearIfDue(base::TimePoint now) {
  if (lastClear_ && now - *lastClear_ < kClearSpacing) return false;
  Clear(now);
  return true;
}

std::size_t RecBuffer::packetCount() const {
  std::size_t sum = 0;
  for (const auto& [name, entry] : senders_) sum += entry.buffer.packetCount();
  return sum;
}

}  // namespace vez::udp
