#include "cryption/sm3_lanes.hpp"

#include <cstring>

namespace vez::cryption {

#if defined(VEZ_SM3_X86)
// In sm3_lanes_avx2.cpp and sm3_lanes_avx512.cpp, each built for its own
// instruction set.
void sm3EachAvx2(const Sm3Input* inputs, std::size_t count);
void sm3EachAvx512(const Sm3Input* inputs, std::size_t count);
void sm3EachAvx512Vl8(const Sm3Input* inputs, std::size_t count);
#endif

namespace {

// Below these counts a wider engine hashes mostly idle lanes and loses to
// the narrower one or to OpenSSL (measured with bench/micro/sm3): one step of
// the vector engines takes about two of OpenSSL's.
constexpr std::size_t kMinInputsForAvx2 = 4;
constexpr std::size_t kMinInputsForAvx512Vl8 = 3;
constexpr std::size_t kMinInputsForAvx512 = 9;

// One input after the other through OpenSSL: faster than one vector lane.
void sm3EachOneLane(const Sm3Input* inputs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto digest = Sm3(base::ByteView(inputs[i].data, inputs[i].size));
    std::memcpy(inputs[i].digest, digest.data(), digest.size());
  }
}

bool cpuRuns(Sm3Engine engine) {
#if defined(VEZ_SM3_X86)
  switch (engine) {
    case Sm3Engine::kOneLane:
      return true;
    case Sm3Engine::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Sm3Engine::kAvx512:
    case Sm3Engine::kAvx512Vl8:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  }
  return false;
#else
  return engine == Sm3Engine::kOneLane;
#endif
}

void run(Sm3Engine engine, const Sm3Input* inputs, std::size_t count) {
  switch (engine) {
#if defined(VEZ_SM3_X86)
    case Sm3Engine::kAvx2:
      sm3EachAvx2(inputs, count);
      return;
    case Sm3Engine::kAvx512:
      sm3EachAvx512(inputs, count);
      return;
    case Sm3Engine::kAvx512Vl8:
      sm3EachAvx512Vl8(inputs, count);
      return;
#endif
    default:
      sm3EachOneLane(inputs, count);
      return;
  }
}

}  // namespace

Sm3Engine bestSm3Engine() {
  static const Sm3Engine best = cpuRuns(Sm3Engine::kAvx512) ? Sm3Engine::kAvx512
                                : cpuRuns(Sm3Engine::kAvx2) ? Sm3Engine::kAvx2
                                                            : Sm3Engine::kOneLane;
  return best;
}

std::vector<Sm3Engine> usableSm3Engines() {
  std::vector<Sm3Engine> engines;
  for (auto e : {Sm3Engine::kOneLane, Sm3Engine::kAvx2, Sm3Engine::kAvx512Vl8, Sm3Engine::kAvx512}) {
    if (cpuRuns(e)) engines.push_back(e);
  }
  return engines;
}

std::string_view sm3EngineName(Sm3Engine engine) {
  switch (engine) {
    case Sm3Engine::kOneLane:
      return "1 lane (OpenSSL)";
    case Sm3Engine::kAvx2:
      return "8 lanes (AVX2)";
    case Sm3Engine::kAvx512Vl8:
      return "8 lanes (AVX-512VL)";
    case Sm3Engine::kAvx512:
      return "16 lanes (AVX-512)";
  }
  return "?";
}

void Sm3Each(std::span<const Sm3Input> inputs) {
  Sm3Engine best = bestSm3Engine();
  std::size_t n = inputs.size();
  Sm3Engine engine = Sm3Engine::kOneLane;
  if (best == Sm3Engine::kAvx512) {
    if (n >= kMinInputsForAvx512) {
      engine = Sm3Engine::kAvx512;
    } else if (n >= kMinInputsForAvx512Vl8) {
      engine = Sm3Engine::kAvx512Vl8;
    }
  } else if (best == Sm3Engine::kAvx2 && n >= kMinInputsForAvx2) {
    engine = Sm3Engine::kAvx2;
  }
  run(engine, inputs.data(), n);
}

void Sm3Each(std::span<const Sm3Input> inputs, Sm3Engine engine) {
  run(cpuRuns(engine) ? engine : bestSm3Engine(), inputs.data(), inputs.size());
}

}  // namespace vez::cryption
