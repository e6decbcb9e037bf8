// Envelope codec on the data path: a DataPackage carrying a 1,400-byte
// frame, encoded into a reused send buffer and decoded again. Counts heap
// allocations per iteration (steady state should be zero: the send buffer
// and the receiving record are reused).
#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"
#include "wire/udp_msg.hpp"

namespace {

using vez::wire::MessageType;

constexpr std::size_t kFrameBytes = 1400;
constexpr std::size_t kRsaCipherBytes = 210;  // per-peer key under a 1680-bit key

vez::base::Bytes makeFrame() {
  vez::base::Bytes frame(kFrameBytes);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  return frame;
}

// Arg 0: network key (empty Cipherkey); arg 1: per-peer key announced.
vez::base::Bytes cipherkeyFor(benchmark::State& state) {
  return state.range(0) == 0 ? vez::base::Bytes{} : vez::base::Bytes(kRsaCipherBytes, 0x5c);
}

// Send side builds a view over the frame buffer; receive side decodes a view
// into the datagram (no copy of the frame).
void BM_EnvelopeEncodeDecodeView(benchmark::State& state) {
  const vez::base::Bytes frame = makeFrame();
  const vez::base::Bytes cipherkey = cipherkeyFor(state);
  vez::base::Bytes datagram;
  vez::wire::UdpMsgView out{0x1122334455667788ULL, 0, MessageType::DataPackage, frame, cipherkey, {}};
  out.ToBytes(datagram);  // first use sizes the buffer
  vez::bench::AllocationCounter allocs;
  for (auto _ : state) {
    out.ToBytes(datagram);
    vez::wire::UdpMsgView in;
    benchmark::DoNotOptimize(in.FromBytes(datagram).ok());
    benchmark::DoNotOptimize(in.Payload.data());
  }
  allocs.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_EnvelopeEncodeDecodeView)->Arg(0)->Arg(1);

// The owning record on both sides: the receiving record is reused, so its
// payload buffer keeps its capacity and the copy allocates nothing.
void BM_EnvelopeEncodeDecodeOwned(benchmark::State& state) {
  vez::wire::UdpMsg out;
  out.Group = 0x1122334455667788ULL;
  out.Payload = makeFrame();
  out.Cipherkey = cipherkeyFor(state);
  vez::base::Bytes datagram;
  vez::wire::UdpMsg in;
  out.ToBytes(datagram);
  (void)in.FromBytes(datagram);
  vez::bench::AllocationCounter allocs;
  for (auto _ : state) {
    out.ToBytes(datagram);
    benchmark::DoNotOptimize(in.FromBytes(datagram).ok());
    benchmark::DoNotOptimize(in.Payload.data());
  }
  allocs.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_EnvelopeEncodeDecodeOwned)->Arg(0)->Arg(1);

// Encoding alone into a fresh vector each time: the one allocation a sender
// pays when it does not keep a buffer.
void BM_EnvelopeEncodeFreshBuffer(benchmark::State& state) {
  vez::wire::UdpMsg out;
  out.Payload = makeFrame();
  vez::bench::AllocationCounter allocs;
  for (auto _ : state) {
    vez::base::Bytes datagram = out.ToBytes();
    benchmark::DoNotOptimize(datagram.data());
  }
  allocs.report(state);
}
BENCHMARK(BM_EnvelopeEncodeFreshBuffer);

}  // namespace
