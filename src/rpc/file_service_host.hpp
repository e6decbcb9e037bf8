// The desktop's gRPC file service ("/fs_grpc.FileService/..."), served from a
// desk::FileService. gRPC calls arrive on gRPC's threads; each is handed to the
// transfer's loop through runOnLoop and answered when the loop has run it, so
// the core sees one call at a time (slice reads are strictly serial).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/scheduler.hpp"
#include "desk/file_service.hpp"
#include "rpc/caller_address.hpp"

namespace grpc {
class ByteBuffer;
class Server;
class Service;
}  // namespace grpc

namespace vez::rpc {

// Both directions: a slice of 256 KiB, or a whole descriptor table, fits.
inline constexpr int kFileMessageBytes = 4 * 1024 * 1024;

// Posts a task to the transfer's loop from any thread.
using LoopPoster = std::function<void(base::Task)>;

class FileServiceHost {
 public:
  // service must outlive the host; the loop behind post must keep running
  // until shutdown() has returned.
  FileServiceHost(desk::FileService& service, LoopPoster post);
  ~FileServiceHost();
  FileServiceHost(const FileServiceHost&) = delete;
  FileServiceHost& operator=(const FileServiceHost&) = delete;

  // Listens on "host:port" (port 0 picks a free one) and returns the bound port.
  base::Result<int> start(const std::string& listenAddress);
  void shutdown();

 private:
  std::unique_ptr<grpc::Service> grpcService_;
  std::unique_ptr<grpc::Server> server_;
};

// OnDownload's reply (a SliceData message) encoded around bytes, which it
// takes over without copying them. released runs once gRPC lets go of the
// bytes (at once when there are none).
grpc::ByteBuffer sliceReply(base::Bytes bytes, std::function<void()> released = {});

}  // namespace vez::rpc
