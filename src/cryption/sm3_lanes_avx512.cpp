// Compiled with -mavx512f -mavx512vl (see CMakeLists.txt): called only when
// the CPU has both. Their rotate and three-input logic instructions do most of
// the work, also on 256-bit vectors, where a step of 8 lanes is about as
// quick as one input's step on general registers.
#include "cryption/sm3_lanes_impl.hpp"

namespace vez::cryption {

using Words8 = std::uint32_t __attribute__((vector_size(32)));
using Words16 = std::uint32_t __attribute__((vector_size(64)));

void sm3EachAvx512(const Sm3Input* inputs, std::size_t count) { sm3AllLanes<Words16, 16>(inputs, count); }
void sm3EachAvx512Vl8(const Sm3Input* inputs, std::size_t count) { sm3AllLanes<Words8, 8>(inputs, count); }

}  // namespace vez::cryption
