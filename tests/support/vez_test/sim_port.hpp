// DatagramPort of a node on the SimNet fabric: sends from the node's inside
// address. reset() and close() are counted; the node stays attached.
#pragma once

#include <string>

#include "node/node_ports.hpp"
#include "vez_test/sim_net.hpp"

namespace vez::testing {

class SimPort final : public node::DatagramPort {
 public:
  // net must outlive the port. address: "ip:port" of the node's socket.
  SimPort(SimNet& net, std::string address) : net_(net), address_(std::move(address)) {}

  base::Result<std::size_t> sendTo(base::ByteView bytes, std::string_view address) override {
    if (closed_) return base::makeError("use of closed network connection");
    net_.send(address_, std::string(address), bytes);
    return bytes.size();
  }
  std::uint16_t localPort() const override {
    return static_cast<std::uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1)));
  }
  void reset() override { ++resets_; }
  void close() override { closed_ = true; }

  const std::string& address() const { return address_; }
  int resets() const { return resets_; }

 private:
  SimNet& net_;
  std::string address_;
  int resets_ = 0;
  bool closed_ = false;
};

}  // namespace vez::testing
