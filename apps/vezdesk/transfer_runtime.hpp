// The file transfer of one vezdesk process, window or headless: the transfer
// core on a loop thread of its own, its gRPC file service, the per-call peer
// client and real files. Calls into transfer() belong on the loop: use post().
#pragma once

#include <string>
#include <thread>

#include "base/result.hpp"
#include "desk/event_sink.hpp"
#include "desk/file_transfer.hpp"
#include "platform/posix/event_loop.hpp"
#include "platform/posix/posix_file_access.hpp"
#include "platform/posix/system_clock.hpp"
#include "platform/posix/thread_fork_join.hpp"
#include "platform/posix/worker_pool.hpp"
#include "rpc/file_peer_client.hpp"
#include "rpc/file_service_host.hpp"

namespace vez::desk::app {

class TransferRuntime {
 public:
  // Six slice calls, their progress reports and a cancel at the same time.
  static constexpr std::size_t kCallThreads = 16;

  // Turns on gRPC's reads sized to the expected message (SO_RCVLOWAT, frame
  // size hints, fixed read chunks) unless GRPC_EXPERIMENTS is already set:
  // through the tunnel a slice otherwise wakes the receiver for every few
  // segments, which doubled its CPU per byte. Local socket behaviour only;
  // what goes on the wire is the same HTTP/2. Also turns off the lock-order
  // graph that the system's Abseil (built with assertions) keeps for every
  // mutex gRPC takes: 1-1.5 % of each side's CPU in a transfer, for a
  // check meant for debugging. Call it first in main, before any thread or gRPC call.
  static void tuneGrpc();

  // events must outlive the runtime; peerPort is the file-service port of peers.
  TransferRuntime(EventSink& events, int peerPort);
  ~TransferRuntime() { stop(); }
  TransferRuntime(const TransferRuntime&) = delete;
  TransferRuntime& operator=(const TransferRuntime&) = delete;

  // Listens on "host:port" (port 0 picks one) and starts the loop thread;
  // returns the bound port.
  base::Result<int> start(const std::string& listenAddress);
  // Stops the service, then the loop; call it before anything that loop
  // tasks use goes away. Idempotent.
  void stop();
  // Runs task on the loop thread (any thread may call this).
  void post(base::Task task) { loop_.postFromAnyThread(std::move(task)); }

  FileTransfer& transfer() { return transfer_; }
  platform::EventLoop& loop() { return loop_; }
  const base::Clock& clock() const { return clock_; }

 private:
  platform::SystemClock clock_;
  platform::EventLoop loop_{clock_};
  platform::PosixFileAccess files_;
  platform::WorkerPool pool_{loop_, kCallThreads};
  rpc::GrpcPeerCaller caller_{pool_, clock_};
  // Describing a file to offer hashes it on every core: the offer waits for it.
  platform::ThreadForkJoin hashing_;
  FileTransfer transfer_;
  rpc::FileServiceHost host_;
  std::thread loopThread_;
};

}  // namespace vez::desk::app
