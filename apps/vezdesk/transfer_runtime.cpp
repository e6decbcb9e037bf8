#include "apps/vezdesk/transfer_runtime.hpp"

#include <absl/synchronization/mutex.h>
#include <malloc.h>

#include <cstdlib>

namespace vez::desk::app {

namespace {

// Every slice passes through several 256 KiB buffers (file read, protobuf,
// gRPC) made and freed on gRPC's and the pool's threads. Above the C
// library's default thresholds each one is a fresh mmap, or heap memory
// handed back and faulted in again: page faults took half the CPU of a
// transfer. Buffers up to this size stay in the heap and are reused.
constexpr int kKeptBufferBytes = 8 * 1024 * 1024;
constexpr int kKeptHeapBytes = 128 * 1024 * 1024;

void keepSliceBuffers() {
  mallopt(M_MMAP_THRESHOLD, kKeptBufferBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
}

constexpr const char* kGrpcReadExperiments = "tcp_frame_size_tuning,tcp_rcv_lowat,tcp_read_chunks";

}  // namespace

void TransferRuntime::tuneGrpc() {
  setenv("GRPC_EXPERIMENTS", kGrpcReadExperiments, 0);
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
}

TransferRuntime::TransferRuntime(EventSink& events, int peerPort)
    : transfer_(loop_, files_, caller_, events, peerPort),
      host_(transfer_.service(), [this](base::Task task) { loop_.postFromAnyThread(std::move(task)); }) {
  keepSliceBuffers();
  transfer_.setHashing(hashing_);
}

void TransferRuntime::stop() {
  // The service's calls wait for the loop, so it goes first.
  host_.shutdown();
  loop_.stop();
  if (loopThread_.joinable()) loopThread_.join();
}

base::Result<int> TransferRuntime::start(const std::string& listenAddress) {
  auto port = host_.start(listenAddress);
  if (port && !loopThread_.joinable()) loopThread_ = std::thread([this] { loop_.run(); });
  return port;
}

}  // namespace vez::desk::app
