// The state one desktop shares between its sending and its receiving side:
// flags, the progress counter, the cancel sets and the files it has offered.
// Owned by FileTransfer; touched only on its loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "desk/file_descriptor.hpp"
#include "desk/file_progress.hpp"

namespace vez::desk {

// Sender paths in arrival order; the oldest leaves when the set is full, so a
// peer that cancels endlessly cannot grow it.
class BoundedPathSet {
 public:
  static constexpr std::size_t kCapacity = 256;

  void insert(const std::string& path);
  void remove(const std::string& path);
  bool contains(const std::string& path) const;

 private:
  std::deque<std::string> paths_;
};

// Files with the peer they are offered to or came from. Sending side: only
// these files, only to that peer, only as the offered slices, are served.
class OfferedFiles {
 public:
  static constexpr std::size_t kCapacity = 64;

  struct Offer {
    FileDescriptor descriptor;
    std::string peerIp;
    // The furthest progress the peer has reported for it.
    std::uint32_t reported = 0;
  };

  void add(FileDescriptor descriptor, std::string peerIp);
  void remove(const std::string& path, const std::string& peerIp);
  // The offer of path when peerIp is the peer it was made to.
  const Offer* find(const std::string& path, const std::string& peerIp) const;
  Offer* find(const std::string& path, const std::string& peerIp);

 private:
  std::deque<Offer> offers_;
};

struct TransferState {
  bool receiving = false;
  bool sending = false;
  std::uint32_t progressCounter = 0;
  BoundedPathSet sendCancel;
  BoundedPathSet receiveCancel;
  OfferedFiles offered;
  // Offers received, each with the peer it came from, until the user accepts
  // or declines it: only these can be accepted, each once.
  OfferedFiles awaiting;

  // Sending side: when the transfer started and the last computed report.
  base::TimePoint transferStart{};
  ProgressInfo lastProgress;
  SpeedMeter sendMeter;
};

}  // namespace vez::desk
