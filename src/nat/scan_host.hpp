// What the scanners ask of the channel they serve. Called on the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "nat/scan_targets.hpp"
#include "wire/peerinfo.hpp"

namespace vez::nat {

class ScanHost {
 public:
  virtual ~ScanHost() = default;
  // Sends one datagram through the channel's endpoint; an error's kind tells
  // a refusal (skip) from a full buffer (wait for the next turn).
  virtual base::Result<std::size_t> sendScanDatagram(base::ByteView bytes, const std::string& address) = 0;
  // Asks the peer, through a live router, to start or stop its reply scan.
  virtual void notifyReplyScan(const wire::Peerinfo& peer, bool start) = 0;
  virtual void answerDirectConnection(const std::string& address) = 0;
  // Whether the peer's stored record is already marked directly reachable.
  virtual bool reachedDirectly(const wire::Peerinfo& peer) const = 0;
  // The configuration server's companions of ip, fetched off the loop; done
  // runs on the loop (possibly before this returns).
  virtual void fetchCompanions(const std::string& ip,
                               std::function<void(base::Result<CompanionIPs>)> done) = 0;
  // This machine's addresses and the node's virtual address: never targets.
  virtual std::vector<std::string> ownAddresses() const = 0;
  virtual std::int32_t scanChanId() const = 0;
  virtual const std::string& ownVirtualIP() const = 0;
};

}  // namespace vez::nat
