// Compiled with -mavx2 (see CMakeLists.txt): called only when the CPU has it.
#include "cryption/sm3_lanes_impl.hpp"

namespace vez::cryption {

using Words8 = std::uint32_t __attribute__((vector_size(32)));

void sm3EachAvx2(const Sm3Input* inputs, std::size_t count) { sm3AllLanes<Words8, 8>(inputs, count); }

}  // namespace vez::cryption
