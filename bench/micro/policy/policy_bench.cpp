// Port checks run on every frame in both directions: CanPortOut on frames
// read from the device, CanPortIn on decrypted frames from peers.
#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"
#include "base/byte_writer.hpp"
#include "policy/ac_table.hpp"

namespace {

// Ethernet II + IPv4 (IHL 5, TCP) + ports, padded to a full-size frame.
vez::base::Bytes tcpFrame(std::uint16_t src, std::uint16_t dst) {
  vez::base::Bytes out;
  vez::base::ByteWriter w(out);
  for (int i = 0; i < 12; ++i) w.u8(2);
  w.u16be(0x0800);
  w.u8(0x45);
  for (int i = 1; i < 20; ++i) w.u8(i == 9 ? 6 : 0);
  w.u16be(src);
  w.u16be(dst);
  out.resize(1400);
  return out;
}

// Arg 0: lists empty (everything open); arg 1: realistic lists whose last
// range is the one that matches.
vez::policy::AcTable tableFor(benchmark::State& state) {
  vez::policy::AcTable table;
  if (state.range(0) == 1) {
    table.InitPort("22,80,443,3000-3100,8000-8010", "22,80,443,1024-65535", "", "");
  }
  return table;
}

enum class Direction { Out, In };

// range(0) picks the table (tableFor); the frame's ports are chosen so that
// the last range of the non-empty lists is the one that matches.
void BM_PortCheck(benchmark::State& state, Direction direction) {
  const vez::policy::AcTable table = tableFor(state);
  const vez::base::Bytes frame = tcpFrame(51000, 8005);
  vez::bench::AllocationCounter allocs;
  for (auto _ : state) {
    benchmark::DoNotOptimize(direction == Direction::Out ? table.CanPortOut(frame) : table.CanPortIn(frame));
  }
  allocs.report(state);
}
BENCHMARK_CAPTURE(BM_PortCheck, CanPortOut, Direction::Out)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_PortCheck, CanPortIn, Direction::In)->Arg(0)->Arg(1);

}  // namespace
