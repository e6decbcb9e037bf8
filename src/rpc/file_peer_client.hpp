// desk::PeerCaller over gRPC: each call opens its own connection to the peer,
// makes one call with a 10 s deadline and closes it. Calls block, so they run
// on the pool; answers come back on the pool's loop.
#pragma once

#include "base/scheduler.hpp"
#include "desk/file_peer.hpp"

namespace vez::rpc {

class GrpcPeerCaller final : public desk::PeerCaller {
 public:
  // pool must outlive the caller and run enough threads for the download
  // slots plus progress reports.
  explicit GrpcPeerCaller(base::BlockingPool& pool) : pool_(pool) {}

  void sendFile(const std::string& url, const std::string& descriptorJson, desk::PeerDone done) override;
  void download(const std::string& url, const std::string& path, const std::string& sliceJson,
                desk::PeerDone done) override;
  void progress(const std::string& url, std::uint32_t value, std::uint32_t max, const std::string& path,
                desk::PeerDone done) override;
  void cancel(const std::string& url, const std::string& descriptorJson, desk::PeerDone done) override;
  void testConnection(const std::string& url, desk::PeerDone done) override;

 private:
  base::BlockingPool& pool_;
};

// The program's own code of a failed call: gRPC hands codes above 16 to the
// receiver as UNKNOWN, so busy and cancel are also known by their message.
int answerCode(int grpcCode, const std::string& message);

}  // namespace vez::rpc
