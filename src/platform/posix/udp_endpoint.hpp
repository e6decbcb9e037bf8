// The UDP endpoint `Dev` of a communication channel: one non-blocking socket,
// dual-stack where the system allows, that sends byte strings framed and cut
// by vez::udp and hands back whole byte strings, reassembled, with the
// sender's address text. Driven by the node's EventLoop: attach() watches the
// socket and reads whatever is available whenever it becomes readable.
//
// Threading: every method runs on the loop thread that owns the endpoint, so
// replacing the socket (Reset, the re-bind after a closed-socket error) is
// serialised with every send and read by construction.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/posix/event_loop.hpp"
#include "platform/posix/send_queue.hpp"
#include "platform/posix/socket_address.hpp"
#include "udp/rec_buffer.hpp"
#include "udp/receive.hpp"
#include "udp/slice.hpp"

namespace vez::platform::udp {

// Receive buffer asked of the system so bursts from many peers wait while the
// loop works; a refusal is ignored. With GRO one dropped buffer loses a run of
// up to 64 datagrams, and at the tunnel's rates 1 MiB lasted only the few
// milliseconds a busy machine may leave the loop unscheduled.
inline constexpr int kSocketReceiveBufferBytes = 8 << 20;
// At most this many datagrams per readiness call, so one busy socket cannot
// starve the loop's timers; the level-triggered loop calls again at once.
inline constexpr int kMaxDatagramsPerRead = 64;
// Datagrams taken from the system by one recvmmsg call.
inline constexpr unsigned kReceiveBatch = 32;
// A batched endpoint asks for UDP GRO: the system may hand over a run of
// equal datagrams from one sender as one buffer of up to 64 KiB, cut here.
inline constexpr std::size_t kCoalescedReceiveBytes = 65535;

// "udp init failed!" and the error: the line apps write before exiting with 1
// when the endpoint cannot bind.
void logUdpInitFailed(const base::Error& error);

// How an endpoint binds and whom it sends to. The defaults are the node's.
struct DevOptions {
  std::uint16_t port = 0;  // 0: the system chooses
  // Empty: every address, dual-stack where the system allows. Otherwise the
  // IP literal a server listens on (see listenUdpSocket).
  std::string bindHost;
  // Send only to numeric "ip:port" texts, never resolving a name: a server's
  // targets come from the network, and a lookup would block its loop.
  bool numericOnly = false;
  int receiveBufferBytes = kSocketReceiveBufferBytes;
  vez::udp::ReassemblyLimits limits{};
  // Batches: datagrams read with recvmmsg (runs of equal ones taken
  // coalesced, UDP GRO), the sends of one read batch corked together, runs
  // of equal datagrams sent with UDP GSO. Off, every
  // datagram takes a system call of its own (for comparisons, and to show
  // that both kinds interoperate); the bytes on the wire are the same.
  bool batched = true;
};

class Dev {
 public:
  // bytes: valid only during the call (a view into the endpoint's buffers).
  using Receiver = std::function<void(base::ByteView bytes, std::string_view sender)>;
  using BindFailure = std::function<void(const base::Error&)>;

  // Binds a socket on `port` (0: the system chooses). clock and codes must
  // outlive the endpoint; codes is the process-wide sequence counter.
  static base::Result<std::unique_ptr<Dev>> create(const base::Clock& clock, vez::udp::SequenceCounter& codes,
                                                   std::uint16_t port = 0,
                                                   vez::udp::ReassemblyLimits limits = {});
  static base::Result<std::unique_ptr<Dev>> create(const base::Clock& clock, vez::udp::SequenceCounter& codes,
                                                   DevOptions options);
  ~Dev();
  Dev(const Dev&) = delete;
  Dev& operator=(const Dev&) = delete;

  std::uint16_t LocalPort() const { return localPort_; }
  int fd() const { return fd_; }
  bool dualStack() const { return family_ == AF_INET6; }

  // Closes the socket and binds a new one on the same port.
  base::Status Reset();
  // Shutdown: closes the socket; reads stop. A later cut send fails and binds
  // again, as after any closed-socket error.
  void Close();

  // Sends bytes framed as one datagram or cut into slices. Returns the bytes
  // sent (headers included) or the first error; a byte string longer than
  // 21,720 bytes is refused. When a slice fails because the socket is closed,
  // the endpoint binds again before returning the error; if that fails, the
  // bind-failure handler is told (apps log it and exit). A refusal by the
  // system (a firewall rule, a broadcast address) fails with kNotPermitted, a
  // full socket buffer with kWouldBlock, so a caller can skip or wait.
  base::Result<std::size_t> DirectSendTo(base::ByteView bytes, std::string_view address);

  // Between cork() and uncork(), DirectSendTo queues its datagrams (returning
  // their size) and uncork() sends them in few system calls, in order; a full
  // queue goes out by itself. For bursts: the frames read in one device wake.
  void cork() { corked_ = true; }
  void uncork();

  // Reads the datagrams available now (never blocks) and hands each whole
  // byte string to onBytes. Read errors are logged; reading goes on. Batched,
  // what onBytes sends leaves corked at the end of the read (order kept);
  // datagrams read with a socket that onBytes replaced are not handed on.
  void DirectReadFrom(const Receiver& onBytes);
  // Whether runs of equal datagrams still go out segmented (UDP GSO); a
  // kernel or device that refuses it turns it off for this endpoint.
  bool segmenting() const { return queue_.segmenting(); }
  // Buffers read that held a coalesced run of several datagrams (GRO).
  std::uint64_t coalescedReads() const { return coalescedReads_; }

  // Watches the socket on loop (across Reset) and feeds DirectReadFrom to onBytes.
  void attach(EventLoop& loop, Receiver onBytes);
  void detach();
  void setBindFailureHandler(BindFailure handler) { bindFailure_ = std::move(handler); }

  const vez::udp::RecBuffer& Buffer() const { return buffer_; }

 private:
  Dev(const base::Clock& clock, vez::udp::SequenceCounter& codes, DevOptions options);

  base::Status initdev();
  void closeSocket();
  // error: the errno of a failed send.
  base::Result<std::size_t> sendDatagram(const vez::udp::OutgoingDatagram& datagram, const SocketAddress& to,
                                         int& error);
  void rebindAfterClosed(std::uint64_t failedGeneration);
  bool readOne(const Receiver& onBytes);
  // One recvmmsg: the number of datagrams handed on, 0 when none is
  // waiting or reading must stop, -1 after an error worth another try.
  int readBatch(const Receiver& onBytes);
  // now: the reading taken when the datagram's batch was read.
  void onDatagram(base::ByteView datagram, const SocketAddress& from, base::TimePoint now,
                  const Receiver& onBytes);
  base::Result<SocketAddress> destination(std::string_view address);
  void flushQueue();

  const base::Clock& clock_;
  vez::udp::SequenceCounter& codes_;
  const DevOptions options_;
  vez::udp::RecBuffer buffer_;
  std::uint16_t localPort_;
  int fd_ = -1;
  int family_ = AF_INET6;
  std::uint64_t generation_ = 0;  // advances with every bind
  EventLoop* loop_ = nullptr;
  Receiver receiver_;
  BindFailure bindFailure_;
  // kReceiveBatch datagram buffers with their senders, for recvmmsg; each
  // kCoalescedReceiveBytes long when batched (GRO may be on).
  bool coalescedReceive_ = false;
  std::uint64_t coalescedReads_ = 0;
  std::vector<std::uint8_t> received_;
  std::vector<SocketAddress> receivedFrom_;
  std::vector<iovec> receivedParts_;
  std::vector<mmsghdr> receivedMessages_;
  std::vector<std::uint8_t> receivedControl_;
  base::Bytes assembled_;
  SocketAddress lastFrom_;  // source of the previous datagram and its text
  std::optional<AddressText> lastSender_;
  // The data path sends to few peers (a relay to both ends of each pair):
  // the last few address texts are kept parsed, replaced in turn.
  struct ParsedTarget {
    std::string text;
    SocketAddress address;
    int family = 0;
  };
  static constexpr std::size_t kParsedTargets = 4;
  std::array<ParsedTarget, kParsedTargets> parsedTargets_;
  std::size_t nextParsedTarget_ = 0;
  SendQueue queue_;
  bool corked_ = false;
};

}  // namespace vez::platform::udp
