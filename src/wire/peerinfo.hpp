// What one node knows about another (and announces about itself), with the
// byte form that travels in RouterPulse, AskConnection, StartReplyScan and
// StopReplyScan messages. Written as version 2; versions 0 to 2 are read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "wire/nat_type.hpp"

namespace vez::wire {

// A peer confirmed at most this long ago is fresh (protocol value).
inline constexpr std::chrono::seconds kPeerFreshFor{180};

struct Peerinfo {
  std::uint64_t Group = 0;
  int Mask = 0;
  std::int32_t WorkChanID = 0;
  bool EnableAsymmetric = false;
  bool CanDirectConnect = false;
  bool IsSameLan = false;  // local knowledge, never encoded
  base::Bytes Mac;
  base::WallTime UpdateTime{};
  std::string UDPUrl;
  std::string IP;
  std::vector<std::string> LocalURL;
  std::string PeerID;
  base::Bytes Publickey;
  std::int32_t ProgramType = 0;
  base::WallTime ReservedTime{};
  NATType NatType = NATType::TestFailed;
  std::string StunHost;
  std::uint32_t ReservedNumber = 0;
  std::string ReservedText;

  // Sets PeerID to programID (the writing node's own program ID: a node only
  // writes its own record), then returns the version-2 byte form. Empty
  // LocalURL entries are left out, and the count says how many follow.
  base::Bytes ToBytes(const std::string& programID);
  // Fills the record field by field and stops quietly at the first field
  // that the data does not hold whole; later fields keep their old values.
  void FromBytes(base::ByteView bytes);

  // Key text of (Mac, Group, WorkChanID): the peer table key.
  std::string Key() const;
  // "<UDPUrl>,<IP>,<YYYY-MM-DD HH:MM:SS local time of UpdateTime>".
  std::string String() const;
  // Multi-line debug text.
  std::string PrintToString() const;

  // Not confirmed within kPeerFreshFor of now (exactly at the limit is fresh).
  bool IsDead(base::WallTime now) const { return now - UpdateTime > kPeerFreshFor; }

  friend bool operator==(const Peerinfo&, const Peerinfo&) = default;
};

}  // namespace vez::wire
