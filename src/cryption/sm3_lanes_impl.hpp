// SM3 over several inputs side by side: one 32-bit word of every lane in one
// vector, so each step of the compression works on all lanes at once. Included
// only by the per-instruction-set sources (sm3_lanes_*.cpp), each compiled for
// its own target; everything here has internal linkage so that no function
// built for a wider instruction set can stand in for another's copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cryption/sm3_lanes.hpp"

namespace vez::cryption {
namespace {

constexpr std::uint32_t kSm3Iv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                     0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};
constexpr std::size_t kSm3Block = 64;

constexpr std::uint32_t rotlWord(std::uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// Round constants already rotated by their round number.
struct Sm3RoundConstants {
  std::uint32_t t[64];
  constexpr Sm3RoundConstants() : t{} {
    for (int j = 0; j < 64; ++j) t[j] = rotlWord(j < 16 ? 0x79cc4519u : 0x7a879d8au, j % 32);
  }
};
constexpr Sm3RoundConstants kSm3T{};

// V is std::uint32_t (one lane) or a GCC vector of 32-bit words.
template <int N, class V>
inline V rotl(V x) {
  return (x << N) | (x >> (32 - N));
}
template <class V>
inline V p0(V x) {
  return x ^ rotl<9>(x) ^ rotl<17>(x);
}
template <class V>
inline V p1(V x) {
  return x ^ rotl<15>(x) ^ rotl<23>(x);
}

// One SM3 compression of every lane: state[k] holds word k of all lanes,
// w[j] word j of every lane's block.
template <class V>
inline void sm3Compress(V state[8], const V block[16]) {
  V w[68];
  for (int j = 0; j < 16; ++j) w[j] = block[j];
#pragma GCC unroll 4
  for (int j = 16; j < 68; ++j) {
    w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl<15>(w[j - 3])) ^ rotl<7>(w[j - 13]) ^ w[j - 6];
  }
  V a = state[0], b = state[1], c = state[2], d = state[3];
  V e = state[4], f = state[5], g = state[6], h = state[7];
  // Sums grouped so that what does not wait for this round's a and e is
  // added first: the chain from one round to the next stays short.
  auto round = [&](int j, V ff, V gg) {
    V a12 = rotl<12>(a);
    V ss1 = rotl<7>(a12 + (e + kSm3T.t[j]));
    V ss2 = ss1 ^ a12;
    V tt1 = (ff + (d + (w[j] ^ w[j + 4]))) + ss2;
    V tt2 = (gg + (h + w[j])) + ss1;
    d = c;
    c = rotl<9>(b);
    b = a;
    a = tt1;
    h = g;
    g = rotl<19>(f);
    f = e;
    e = p0(tt2);
  };
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) round(j, a ^ b ^ c, e ^ f ^ g);
#pragma GCC unroll 16
  for (int j = 16; j < 64; ++j) round(j, (a & b) | (a & c) | (b & c), (e & f) | (~e & g));
  state[0] ^= a;
  state[1] ^= b;
  state[2] ^= c;
  state[3] ^= d;
  state[4] ^= e;
  state[5] ^= f;
  state[6] ^= g;
  state[7] ^= h;
}

inline void storeBigEndian(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Where one lane stands in its input: whole blocks straight from the input,
// then one or two blocks of the input's tail with SM3's padding.
struct Sm3Lane {
  const std::uint8_t* next = nullptr;
  std::size_t wholeBlocks = 0;
  std::uint8_t tail[2 * kSm3Block]{};
  std::size_t tailBlocks = 0;
  std::size_t tailDone = 0;
  std::uint8_t* digest = nullptr;  // null: the lane is idle

  void start(const Sm3Input& input) {
    next = input.data;
    wholeBlocks = input.size / kSm3Block;
    std::size_t rest = input.size % kSm3Block;
    std::memset(tail, 0, sizeof tail);
    if (rest != 0) std::memcpy(tail, input.data + wholeBlocks * kSm3Block, rest);
    tail[rest] = 0x80;
    tailBlocks = rest + 9 <= kSm3Block ? 1 : 2;
    tailDone = 0;
    std::uint64_t bits = static_cast<std::uint64_t>(input.size) * 8;
    std::uint8_t* length = tail + tailBlocks * kSm3Block - 8;
    storeBigEndian(length, static_cast<std::uint32_t>(bits >> 32));
    storeBigEndian(length + 4, static_cast<std::uint32_t>(bits));
    digest = input.digest;
  }
  const std::uint8_t* block() const { return wholeBlocks != 0 ? next : tail + tailDone * kSm3Block; }
  // Moves past the block just hashed; true when the input is done.
  bool advance() {
    if (wholeBlocks != 0) {
      --wholeBlocks;
      next += kSm3Block;
      return false;
    }
    return ++tailDone == tailBlocks;
  }
};

// Word k of a shuffle that swaps the off-diagonal DxD blocks of two rows: the
// first result keeps a's words where bit D of k is clear and takes b's
// shifted down, the second the other way round.
template <int Lanes, int D, bool Second>
constexpr std::uint32_t swapIndex(int k) {
  bool own = (k & D) == 0;
  if (!Second) return static_cast<std::uint32_t>(own ? k : Lanes + k - D);
  return static_cast<std::uint32_t>(own ? k + D : Lanes + k);
}
template <class V, int Lanes, int D, bool Second, std::size_t... K>
constexpr V swapMask(std::index_sequence<K...>) {
  return V{swapIndex<Lanes, D, Second>(static_cast<int>(K))...};
}

// One stage of a transpose of Lanes x Lanes words: rows D apart trade blocks.
template <class V, int Lanes, int D>
inline void transposeStage(V* rows) {
  constexpr V first = swapMask<V, Lanes, D, false>(std::make_index_sequence<Lanes>{});
  constexpr V second = swapMask<V, Lanes, D, true>(std::make_index_sequence<Lanes>{});
  for (int i = 0; i < Lanes; ++i) {
    if ((i & D) != 0) continue;
    V a = rows[i], b = rows[i + D];
    rows[i] = __builtin_shuffle(a, b, first);
    rows[i + D] = __builtin_shuffle(a, b, second);
  }
}

template <class V>
inline V bigEndianWords(V x) {
  return rotl<8>(x & 0xff00ff00u) | rotl<24>(x & 0x00ff00ffu);
}

// The next block of every lane as 16 vectors, word j of all lanes in block[j]:
// each lane's 64 bytes are loaded as rows (Lanes words at a time) and turned
// into columns by shuffles, far fewer instructions than word by word.
template <class V, int Lanes>
inline void loadBlocks(const Sm3Lane* lanes, const std::uint8_t* idle, V block[16]) {
  constexpr int kParts = 16 / Lanes;  // a lane's block spans this many vectors
  for (int part = 0; part < kParts; ++part) {
    V rows[Lanes];
    for (int lane = 0; lane < Lanes; ++lane) {
      const std::uint8_t* p = lanes[lane].digest ? lanes[lane].block() : idle;
      std::memcpy(&rows[lane], p + part * Lanes * 4, sizeof(V));
    }
    if constexpr (Lanes >= 16) transposeStage<V, Lanes, 8>(rows);
    transposeStage<V, Lanes, 4>(rows);
    transposeStage<V, Lanes, 2>(rows);
    transposeStage<V, Lanes, 1>(rows);
    for (int j = 0; j < Lanes; ++j) block[part * Lanes + j] = bigEndianWords(rows[j]);
  }
}

// Hashes every input with Lanes lanes of V; an input's lane takes the next
// input as soon as it is done, so inputs of unequal sizes keep lanes busy.
template <class V, int Lanes>
void sm3AllLanes(const Sm3Input* inputs, std::size_t count) {
  static const std::uint8_t kIdleBlock[kSm3Block] = {};
  Sm3Lane lanes[Lanes];
  V state[8] = {};
  std::size_t taken = 0;
  int busy = 0;
  auto fill = [&](int lane) {
    if (taken == count) {
      lanes[lane].digest = nullptr;
      return;
    }
    lanes[lane].start(inputs[taken++]);
    for (int k = 0; k < 8; ++k) state[k][lane] = kSm3Iv[k];
    ++busy;
  };
  for (int lane = 0; lane < Lanes; ++lane) fill(lane);
  while (busy > 0) {
    V block[16];
    loadBlocks<V, Lanes>(lanes, kIdleBlock, block);
    sm3Compress(state, block);
    for (int lane = 0; lane < Lanes; ++lane) {
      Sm3Lane& l = lanes[lane];
      if (!l.digest || !l.advance()) continue;
      for (int k = 0; k < 8; ++k) storeBigEndian(l.digest + 4 * k, state[k][lane]);
      --busy;
      fill(lane);
    }
  }
}

}  // namespace
}  // namespace vez::cryption
