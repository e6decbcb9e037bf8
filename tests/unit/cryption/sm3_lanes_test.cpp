#include "cryption/sm3_lanes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/bytes.hpp"

namespace vez::cryption {
namespace {

std::string hex(const Digest32& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : d) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

base::Bytes randomBytes(std::mt19937& gen, std::size_t n) {
  base::Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Hashes every buffer with one engine and compares each digest with OpenSSL's.
void expectSameAsOpenSsl(Sm3Engine engine, const std::vector<base::Bytes>& buffers) {
  std::vector<Digest32> digests(buffers.size());
  std::vector<Sm3Input> inputs;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    inputs.push_back({buffers[i].data(), buffers[i].size(), digests[i].data()});
  }
  Sm3Each(inputs, engine);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    ASSERT_EQ(hex(digests[i]), hex(Sm3(buffers[i])))
        << "input " << i << " of " << buffers.size() << ", " << buffers[i].size() << " bytes";
  }
}

class Sm3Lanes : public ::testing::TestWithParam<Sm3Engine> {};

TEST_P(Sm3Lanes, PublishedVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  std::string abcd;
  for (int i = 0; i < 16; ++i) abcd += "abcd";
  std::vector<Case> cases = {
      {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {abcd, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
  };
  for (const auto& c : cases) {
    Digest32 d{};
    Sm3Input input{reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size(), d.data()};
    Sm3Each(std::span(&input, 1), GetParam());
    EXPECT_EQ(hex(d), c.digest) << c.input;
  }
}

// Every length up to five blocks crosses each padding case (tail of 0..63
// bytes, the length field in the same or the next block); lanes refill when
// an input ends, so a batch of unequal lengths also checks the hand-over.
TEST_P(Sm3Lanes, EveryLengthUpToFiveBlocksMatchesOpenSsl) {
  std::mt19937 gen(12);
  std::vector<base::Bytes> buffers;
  for (std::size_t n = 0; n <= 320; ++n) buffers.push_back(randomBytes(gen, n));
  expectSameAsOpenSsl(GetParam(), buffers);
}

TEST_P(Sm3Lanes, BatchesOfEverySizeAndSlicesMatchOpenSsl) {
  std::mt19937 gen(7);
  // 1..40 inputs: fewer than, exactly and more than the lanes, idle lanes at the end.
  for (std::size_t count = 1; count <= 40; ++count) {
    std::vector<base::Bytes> buffers;
    for (std::size_t i = 0; i < count; ++i) buffers.push_back(randomBytes(gen, gen() % 3000));
    expectSameAsOpenSsl(GetParam(), buffers);
  }
  // Slices as a file transfer cuts them: whole ones and a short last one.
  std::vector<base::Bytes> slices;
  for (std::size_t n : {262'144, 262'144, 262'145, 262'143, 1, 0, 262'144, 100'000, 262'144}) {
    slices.push_back(randomBytes(gen, n));
  }
  expectSameAsOpenSsl(GetParam(), slices);
}

INSTANTIATE_TEST_SUITE_P(EnginesOfThisCpu, Sm3Lanes, ::testing::ValuesIn(usableSm3Engines()),
                         [](const auto& info) {
                           switch (info.param) {
                             case Sm3Engine::kOneLane:
                               return std::string("OneLane");
                             case Sm3Engine::kAvx2:
                               return std::string("Avx2");
                             case Sm3Engine::kAvx512Vl8:
                               return std::string("Avx512Vl8");
                             case Sm3Engine::kAvx512:
                               return std::string("Avx512");
                           }
                           return std::string("Unknown");
                         });

TEST(Sm3LanesChoice, AutomaticChoiceMatchesOpenSsl) {
  std::mt19937 gen(3);
  for (std::size_t count : {1, 2, 5, 9, 33}) {
    std::vector<base::Bytes> buffers;
    for (std::size_t i = 0; i < count; ++i) buffers.push_back(randomBytes(gen, 1000 + gen() % 5000));
    std::vector<Digest32> digests(count);
    std::vector<Sm3Input> inputs;
    for (std::size_t i = 0; i < count; ++i)
      inputs.push_back({buffers[i].data(), buffers[i].size(), digests[i].data()});
    Sm3Each(inputs);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(hex(digests[i]), hex(Sm3(buffers[i])));
    }
  }
}

}  // namespace
}  // namespace vez::cryption
