// SM3 of file slices (262,144 bytes, as the file transfer cuts them): OpenSSL
// one slice at a time against this program's engines, each given the same
// batch. Bytes/s counts slice bytes hashed.
#include <benchmark/benchmark.h>

#include <vector>

#include "cryption/digest.hpp"
#include "cryption/sm3_lanes.hpp"

namespace {

using vez::cryption::Sm3Engine;

constexpr std::size_t kSliceBytes = 262'144;

std::vector<std::uint8_t> slices(std::size_t count) {
  std::vector<std::uint8_t> out(count * kSliceBytes);
  // i * 131 alone would repeat every 256 bytes; the shift adds one per 4,096 bytes. Slice 0
  // therefore starts with 0 and slice 1 with 64, while slices four apart are equal again.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
  return out;
}

// The baseline: one digest call per slice, over the same data the engines get.
void OpenSsl(benchmark::State& state) {
  auto count = static_cast<std::size_t>(state.range(0));
  auto data = slices(count);
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      auto d = vez::cryption::Sm3(vez::base::ByteView(data.data() + i * kSliceBytes, kSliceBytes));
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void Engine(benchmark::State& state, Sm3Engine engine) {
  auto count = static_cast<std::size_t>(state.range(0));
  auto data = slices(count);
  std::vector<vez::cryption::Digest32> digests(count);
  std::vector<vez::cryption::Sm3Input> inputs;
  // Each input keeps raw pointers into data and digests. Both have their final size by now and
  // must not be resized while the loop runs, or the engine would read and write freed memory.
  for (std::size_t i = 0; i < count; ++i)
    inputs.push_back({data.data() + i * kSliceBytes, kSliceBytes, digests[i].data()});
  for (auto _ : state) {
    vez::cryption::Sm3Each(inputs, engine);
    benchmark::DoNotOptimize(digests.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.SetLabel(std::string(vez::cryption::sm3EngineName(engine)));
}

// BENCHMARK registers a function taking only the state, so each engine has its own wrapper, whose
// name appears in the results.
void OneLane(benchmark::State& state) { Engine(state, Sm3Engine::kOneLane); }
void Avx2(benchmark::State& state) { Engine(state, Sm3Engine::kAvx2); }
void Avx512Vl8(benchmark::State& state) { Engine(state, Sm3Engine::kAvx512Vl8); }
void Avx512(benchmark::State& state) { Engine(state, Sm3Engine::kAvx512); }

}  // namespace

// The argument is the number of slices per batch: 16 means 4,194,304 bytes hashed per iteration.
BENCHMARK(OpenSsl)->Arg(1)->Arg(16);
BENCHMARK(OneLane)->Arg(16);
BENCHMARK(Avx2)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(Avx512Vl8)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(Avx512)->Arg(1)->Arg(4)->Arg(8)->Arg(9)->Arg(16);
