// desk::PeerCaller over gRPC: every call has a 10 s deadline and goes over the
// peer's kept channel (one connection per peer, see peer_channels.hpp). Calls
// block, so they run on the pool; answers come back on the pool's loop.
#pragma once

#include <memory>

#include "base/scheduler.hpp"
#include "desk/file_peer.hpp"
#include "rpc/peer_channels.hpp"

namespace vez::rpc {

class GrpcPeerCaller final : public desk::PeerCaller {
 public:
  // pool must outlive the caller and run enough threads for the download
  // slots plus progress reports. clock (for idle channels) must outlive it too.
  GrpcPeerCaller(base::BlockingPool& pool, const base::Clock& clock)
      : pool_(pool), channels_(std::make_shared<PeerChannels>(clock)) {}

  void sendFile(const std::string& url, const std::string& descriptorJson, desk::PeerDone done) override;
  void download(const std::string& url, const std::string& path, const std::string& sliceJson,
                desk::PeerDone done) override;
  void progress(const std::string& url, std::uint32_t value, std::uint32_t max, const std::string& path,
                desk::PeerDone done) override;
  void cancel(const std::string& url, const std::string& descriptorJson, desk::PeerDone done) override;
  void testConnection(const std::string& url, desk::PeerDone done) override;

 private:
  base::BlockingPool& pool_;
  // Shared with the calls in flight, which may outlive the caller.
  std::shared_ptr<PeerChannels> channels_;
};

// The program's own code of a failed call: gRPC hands codes above 16 to the
// receiver as UNKNOWN, so busy and cancel are also known by their message.
int answerCode(int grpcCode, const std::string& message);

}  // namespace vez::rpc
