#include "apps/vezdesk/transfer_runtime.hpp"

#include <absl/synchronization/mutex.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "base/logger.hpp"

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
  {
    std::lock_guard lock(hostMutex_);
    host_.shutdown();
  }
  loop_.stop();
  if (loopThread_.joinable()) loopThread_.join();
}

void TransferRuntime::takeOffersFrom(const VirtualAddress& address) {
  transfer_.service().setOfferSources([address](const std::string& ip) { return address.holds(ip); });
}

base::Result<int> TransferRuntime::listen(const std::string& listenAddress) {
  std::lock_guard lock(hostMutex_);
  host_.shutdown();
  return host_.start(listenAddress);
}

base::Result<int> TransferRuntime::start(const VirtualAddress& address, int port) {
  takeOffersFrom(address);  // the loop does not run yet
  auto bound = listen(address.listenAddress(port));
  if (bound && !loopThread_.joinable()) loopThread_ = std::thread([this] { loop_.run(); });
  return bound;
}

void TransferRuntime::followNodeAddress(AddressSource source, int port) {
  source_ = std::move(source);
  followPort_ = port;
  if (!loopThread_.joinable()) loopThread_ = std::thread([this] { loop_.run(); });
  post([this] { checkAddress(); });
}

void TransferRuntime::noteTrouble(const std::string& text) {
  if (text != lastTrouble_) base::logItems("file service:", text);
  lastTrouble_ = text;
}

void TransferRuntime::checkAddress() {
  auto address = source_();
  if (!address) {
    noteTrouble("not listening until the node is up: " + address.message());
  } else if (!followed_ || !(*followed_ == *address)) {
    followed_ = *address;
    takeOffersFrom(*address);
    const VirtualAddress to = *address;
    pool_.submit([this, to]() -> base::Task {
      auto bound = listen(to.listenAddress(followPort_));
      return [this, to, bound] {
        if (bound) {
          lastTrouble_.clear();
          base::logItems("file service listens on", to.listenAddress(*bound));
          return;
        }
        const std::string text = "cannot listen on " + to.text() + ": " + bound.message();
        if (text != lastTrouble_) std::puts("listen error!");  // the port is taken, say so once
        noteTrouble(text);
        followed_.reset();  // tried again at the next check
      };
    });
  }
  loop_.after(kFollowEvery, [this] { checkAddress(); });
}

}  // namespace vez::desk::app
