// One UDP port of the router: a bound socket watched by the event loop that
// reads datagrams in the nodes' slice framing, reassembles them and hands
// each whole message on; and sends whole messages framed the same way.
// Used on the loop thread only (bind before the loop runs).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "platform/posix/event_loop.hpp"
#include "udp/rec_buffer.hpp"
#include "udp/slice.hpp"

namespace vez::servers {

// Datagrams read per wake-up before other work gets its turn.
inline constexpr int kMaxDatagramsPerWakeup = 64;

class UdpPort {
 public:
  // message is valid during the call only.
  using Handler = std::function<void(base::ByteView message, const std::string& sender)>;

  // host must be an IP literal; port 0 picks a free port. loop, clock and
  // codes must outlive the port.
  static base::Result<std::unique_ptr<UdpPort>> bind(const std::string& host, int port, platform::EventLoop& loop,
                                                     udp::SequenceCounter& codes, Handler onMessage);
  ~UdpPort();
  UdpPort(const UdpPort&) = delete;
  UdpPort& operator=(const UdpPort&) = delete;

  int port() const { return port_; }
  // Errors are logged in debug mode; UDP promises no delivery anyway.
  void sendTo(const std::string& address, base::ByteView message);

 private:
  UdpPort(int fd, bool v6, int port, platform::EventLoop& loop, udp::SequenceCounter& codes, Handler onMessage);
  void drain();

  int fd_;
  bool v6_;
  int port_;
  bool watching_ = false;
  platform::EventLoop& loop_;
  udp::SequenceCounter& codes_;
  Handler onMessage_;
  udp::RecBuffer reassembly_;
  base::Bytes assembled_;
};

}  // namespace vez::servers
