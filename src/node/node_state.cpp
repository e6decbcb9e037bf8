/*
 * Builds the node's state, keying networkKey from MyConfig, which is initialised first.
 */
#include "node/node_state.hpp"

namespace vez::node {

NodeState::NodeState(config::Config cfg)
    : MyConfig(std::move(cfg)), networkKey(base::asBytes(MyConfig.SymmetricKey)) {}

}  // namespace vez::node
