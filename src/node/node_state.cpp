#include "node/node_state.hpp"

namespace vez::node {

NodeState::NodeState(config::Config cfg)
    : MyConfig(std::move(cfg)), networkKey(base::asBytes(MyConfig.SymmetricKey)) {}

void NodeState::noteReceive(const std::string& ip, base::WallTime t) {
  auto it = receiveTime.find(ip);
  if (it != receiveTime.end()) {
    it->second = t;
    return;
  }
  if (receiveTime.size() >= kMaxAddressEntries) receiveTime.erase(receiveTime.begin());
  receiveTime.emplace(ip, t);
}

}  // namespace vez::node
