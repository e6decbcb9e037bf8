// Slicing and reassembly costs: cutting alone, cutting plus joining a
// 3,000-byte string, and receiving a single datagram (which must not touch
// the heap). Datagrams are copied into one reused "wire" buffer, as the
// socket would deliver them.
#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"
#include "udp/receive.hpp"

namespace {

using vez::base::Bytes;

// A fixed pattern (3, 10, 17, ...) that repeats every 256 bytes, so runs use identical input.
Bytes pattern(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return out;
}

// Measures cutting without a socket: the callback only looks at the header and reports the full
// datagram size, as a complete send would.
void BM_Cut(benchmark::State& state) {
  const auto payload = pattern(static_cast<std::size_t>(state.range(0)));
  vez::udp::SequenceCounter codes;
  std::size_t datagrams = 0;
  vez::bench::AllocationCounter allocs;
  for (auto _ : state) {
    auto sent = vez::udp::sendFramed(payload, codes, [&](const vez::udp::OutgoingDatagram& d) {
      benchmark::DoNotOptimize(d.header.data());
      ++datagrams;
      return vez::base::Result<std::size_t>(d.size());
    });
    benchmark::DoNotOptimize(sent);
  }
  allocs.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_Cut)->Arg(1400)->Arg(3000);

// Each datagram goes to the receiver from inside the send callback, so one iteration covers the
// full path of one payload. The counter and the receive buffer live across iterations.
void BM_CutAndReassemble(benchmark::State& state) {
  const auto payload = pattern(static_cast<std::size_t>(state.range(0)));
  vez::udp::SequenceCounter codes;
  vez::udp::RecBuffer buffer;
  Bytes wire, assembled;
  // Reserved before the allocation counter starts, so growth of the wire buffer up to this size
  // does not show up in allocs/iter.
  wire.reserve(vez::udp::kReceiveBufferBytes);
  // A fixed time keeps clock reads out of the measurement, and no time passes for the receive
  // buffer between iterations.
  const vez::base::TimePoint now{};
  std::size_t delivered = 0;
  vez::bench::AllocationCounter allocs;
  for (auto _ : state) {
    auto sent = vez::udp::sendFramed(payload, codes, [&](const vez::udp::OutgoingDatagram& d) {
      wire.assign(d.header.begin(), d.header.end());
      wire.insert(wire.end(), d.part.begin(), d.part.end());
      // Expected to succeed once per payload, on the datagram that completes it; the check after
      // the loop relies on that.
      if (vez::udp::acceptDatagram(buffer, wire, "192.0.2.1:5000", now, assembled)) ++delivered;
      return vez::base::Result<std::size_t>(d.size());
    });
    benchmark::DoNotOptimize(sent);
  }
  // Both a missing and a surplus delivery fail the run, since the totals must match exactly.
  if (delivered != static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("a byte string was not reassembled");
  allocs.report(state);
  // Counts payload bytes only; the header bytes copied with each datagram are left out.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_CutAndReassemble)->Arg(1400)->Arg(3000)->Arg(21720);

// Framing happens once, outside the timed loop, which then accepts the same datagram again and
// again.
void BM_ReceiveSingleDatagram(benchmark::State& state) {
  const auto payload = pattern(1400);
  vez::udp::SequenceCounter codes;
  Bytes wire;
  auto framed = vez::udp::sendFramed(payload, codes, [&](const vez::udp::OutgoingDatagram& d) {
    // Overwrites wire on each call, so the payload must fit in one datagram; otherwise only the
    // last piece would remain.
    wire = d.join();
    return vez::base::Result<std::size_t>(d.size());
  });
  if (!framed) state.SkipWithError("framing failed");
  vez::udp::RecBuffer buffer;
  Bytes assembled;
  const vez::base::TimePoint now{};
  vez::bench::AllocationCounter allocs;
  for (auto _ : state) {
    auto got = vez::udp::acceptDatagram(buffer, wire, "192.0.2.1:5000", now, assembled);
    benchmark::DoNotOptimize(got);
  }
  allocs.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ReceiveSingleDatagram);

}  // namespace
