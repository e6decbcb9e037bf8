// Compiled with -mavx512f -mavx512vl (see CMakeLists.txt): called only when
// the CPU has both; their rotate and three-input logic instructions do most
// of the work.
#include "cryption/sm3_lanes_impl.hpp"

namespace vez::cryption {

using Words16 = std::uint32_t __attribute__((vector_size(64)));

void sm3EachAvx512(const Sm3Input* inputs, std::size_t count) { sm3AllLanes<Words16, 16>(inputs, count); }

}  // namespace vez::cryption
