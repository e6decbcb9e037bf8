// SM3 of many independent inputs at once. SM3 is serial within one input, so a
// single digest cannot use a vector unit's width; several inputs side by side
// can (8 lanes with AVX2, 16 with AVX-512). The engine is picked for this CPU
// at run time, and every engine gives the same digests as Sm3().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "cryption/digest.hpp"

namespace vez::cryption {

// One input and where its 32-byte digest goes. Both stay the caller's.
struct Sm3Input {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint8_t* digest = nullptr;
};

enum class Sm3Engine { kOneLane, kAvx2, kAvx512Vl8, kAvx512 };

// The widest engine this CPU runs.
Sm3Engine bestSm3Engine();
// Every engine this CPU runs, narrowest first (kOneLane is always there).
std::vector<Sm3Engine> usableSm3Engines();
// "1 lane (OpenSSL)", "8 lanes (AVX2)", "16 lanes (AVX-512)".
std::string_view sm3EngineName(Sm3Engine engine);

// Digests of every input. Few inputs go one after the other, many side by
// side, with the widest engine that pays for their number.
void Sm3Each(std::span<const Sm3Input> inputs);
// The same with one engine (tests and benchmarks compare them); an engine
// this CPU cannot run falls back to the widest one it can.
void Sm3Each(std::span<const Sm3Input> inputs, Sm3Engine engine);

}  // namespace vez::cryption
