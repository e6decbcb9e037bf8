// Frame encryption and decryption on the data path: under the network key and
// under a cached per-peer random key, through the same calls the node makes
// (encryptForPeer / decryptFromPeer). Bytes/s counts whole frame bytes.
// "allocs/iter" shows heap allocations per frame; the "NewBuffer" variants
// allocate the one output buffer per frame as an envelope payload would.
#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"
#include "cryption/keygen.hpp"
#include "framecrypt/frame_batch.hpp"
#include "keys/key_choice.hpp"
#include "vez_test/memory_files.hpp"

namespace {

using vez::base::Bytes;

constexpr std::size_t kIpPayloadBytes = 1400;  // a full-size packet under a 1434-byte frame
const char* kPeerIP = "10.0.0.9";

Bytes makeFrame(std::size_t payload) {
  Bytes f(14 + 20 + payload, 0);
  f[0] = 2, f[5] = 1, f[6] = 2, f[11] = 5;  // destination and source MAC
  f[12] = 0x08, f[14] = 0x45;               // IPv4, 20-byte header
  f[26] = 10, f[29] = 5;                    // source 10.0.0.5
  for (std::size_t i = 0; i < payload; ++i) f[34 + i] = static_cast<std::uint8_t>(i * 31);
  return f;
}

// The renewal draw need not be secure: a cheap generator, as the node uses.
class FastRandom final : public vez::base::Random {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      state_ ^= state_ << 13, state_ ^= state_ >> 7, state_ ^= state_ << 17;
      b = static_cast<std::uint8_t>(state_);
    }
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

struct Keys {
  Bytes privatePem, publicPem;
  Keys() {
    vez::testing::MemoryFiles files;
    (void)vez::cryption::GenRsaKeyToFile(files, "k", "c", 1680);
    privatePem = *files.read("k");
    publicPem = *files.read("c");
  }
};
const Keys& nodeKeys() {
  static const Keys keys;
  return keys;
}

struct Path {
  vez::keys::RandomKey sendkey, bufferKey;
  vez::framecrypt::FrameCipher network{Bytes(32, 0x4E)};
  vez::cryption::RsaKey own = vez::cryption::RsaKey::parse(nodeKeys().privatePem);
  vez::keys::ReceiverKeys receiver{0, bufferKey, own, nodeKeys().publicPem, network};
  vez::base::SourceRateLimiter keyOps{1, 16, std::chrono::seconds(1)};
  vez::base::TokenBucket nodeKeyOps{16, std::chrono::seconds(1)};
  vez::keys::ReceiveBudget budget{keyOps, nodeKeyOps, "bench", vez::base::TimePoint{}};
  FastRandom draw;
  Bytes frame = makeFrame(kIpPayloadBytes);

  vez::keys::SendTarget target(bool randomKey) const {
    return {randomKey, kPeerIP, nodeKeys().publicPem, true};
  }
};

void encrypt(benchmark::State& state, bool randomKey, bool newBuffer) {
  Path p;
  Bytes payload;
  payload.reserve(p.frame.size() + 16);
  auto target = p.target(randomKey);
  vez::keys::encryptForPeer(target, 0, p.sendkey, p.network, p.draw, p.frame, payload);  // warm the key cache
  vez::bench::AllocationCounter allocs;
  for (auto _ : state) {
    if (newBuffer) {
      Bytes fresh;
      fresh.reserve(p.frame.size() + 16);
      auto d = vez::keys::encryptForPeer(target, 0, p.sendkey, p.network, p.draw, p.frame, fresh);
      benchmark::DoNotOptimize(fresh.data());
      benchmark::DoNotOptimize(d);
    } else {
      payload.clear();
      auto d = vez::keys::encryptForPeer(target, 0, p.sendkey, p.network, p.draw, p.frame, payload);
      benchmark::DoNotOptimize(payload.data());
      benchmark::DoNotOptimize(d);
    }
  }
  allocs.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.frame.size()));
}

// engine: decrypted through the multi-buffer engine, as the node's receive
// path does; otherwise through the frame's own OpenSSL context.
void decrypt(benchmark::State& state, bool randomKey, bool engine) {
  Path p;
  auto cbc = vez::cryption::CbcBatch::create();
  if (engine) p.receiver.engine = cbc.get();
  Bytes sealed;
  auto d = vez::keys::encryptForPeer(p.target(randomKey), 0, p.sendkey, p.network, p.draw, p.frame, sealed);
  Bytes cipherkey(d.Cipherkey.begin(), d.Cipherkey.end());
  Bytes frame;
  frame.reserve(sealed.size());
  vez::keys::decryptFromPeer(p.receiver, p.budget, cipherkey, sealed, frame);  // the one RSA decryption
  vez::bench::AllocationCounter allocs;
  for (auto _ : state) {
    frame.clear();
    auto r = vez::keys::decryptFromPeer(p.receiver, p.budget, cipherkey, sealed, frame);
    benchmark::DoNotOptimize(frame.data());
    benchmark::DoNotOptimize(r.verdict);
  }
  allocs.report(state);
  if (frame != p.frame) state.SkipWithError("decrypted frame differs");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.frame.size()));
}

// A batch of frames side by side, as the send path reads them from the device:
// all under the network key, or each under its own random key. forceSerial
// runs the same calls through OpenSSL one frame after the other.
constexpr std::size_t kBatchFrames = 64;

struct BatchPath {
  std::unique_ptr<vez::cryption::CbcBatch> engine;
  std::vector<vez::framecrypt::FrameCipher> keys;
  Bytes frame = makeFrame(kIpPayloadBytes);
  std::vector<Bytes> sealed, out;

  BatchPath(bool forceSerial, bool randomKeys) : engine(vez::cryption::CbcBatch::create(forceSerial)) {
    FastRandom draw;
    for (std::size_t i = 0; i < (randomKeys ? kBatchFrames : 1); ++i) {
      Bytes key(32);
      draw.fill(key);
      keys.emplace_back(key);
    }
    out.resize(kBatchFrames);
    for (std::size_t i = 0; i < kBatchFrames; ++i) {
      out[i].reserve(frame.size() + 16);
      keys[i % keys.size()].encryptFrame(frame, sealed.emplace_back());
    }
  }
  vez::framecrypt::FrameCipher& key(std::size_t i) { return keys[i % keys.size()]; }
};

void batch(benchmark::State& state, bool decrypt, bool forceSerial, bool randomKeys) {
  BatchPath p(forceSerial, randomKeys);
  vez::framecrypt::FrameBatch frames(*p.engine);
  vez::bench::AllocationCounter allocs;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBatchFrames; ++i) {
      p.out[i].clear();
      if (decrypt) {
        frames.addDecrypt(p.key(i), p.sealed[i], p.out[i]);
      } else {
        frames.addEncrypt(p.key(i), p.frame, p.out[i]);
      }
    }
    frames.run();
    benchmark::DoNotOptimize(p.out.back().data());
  }
  allocs.report(state);
  if (decrypt && p.out.back() != p.frame) state.SkipWithError("decrypted frame differs");
  state.SetLabel(std::string(p.engine->engine()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBatchFrames * p.frame.size()));
}

void BM_EncryptBatchNetworkKey(benchmark::State& s) { batch(s, false, false, false); }
void BM_EncryptBatchRandomKeys(benchmark::State& s) { batch(s, false, false, true); }
void BM_EncryptBatchSerial(benchmark::State& s) { batch(s, false, true, true); }
void BM_DecryptBatchNetworkKey(benchmark::State& s) { batch(s, true, false, false); }
void BM_DecryptBatchRandomKeys(benchmark::State& s) { batch(s, true, false, true); }
void BM_DecryptBatchSerial(benchmark::State& s) { batch(s, true, true, true); }

BENCHMARK(BM_EncryptBatchNetworkKey);
BENCHMARK(BM_EncryptBatchRandomKeys);
BENCHMARK(BM_EncryptBatchSerial);
BENCHMARK(BM_DecryptBatchNetworkKey);
BENCHMARK(BM_DecryptBatchRandomKeys);
BENCHMARK(BM_DecryptBatchSerial);

void BM_EncryptNetworkKey(benchmark::State& s) { encrypt(s, false, false); }
void BM_EncryptNetworkKeyNewBuffer(benchmark::State& s) { encrypt(s, false, true); }
void BM_EncryptRandomKey(benchmark::State& s) { encrypt(s, true, false); }
void BM_EncryptRandomKeyNewBuffer(benchmark::State& s) { encrypt(s, true, true); }
void BM_DecryptNetworkKey(benchmark::State& s) { decrypt(s, false, false); }
void BM_DecryptRandomKey(benchmark::State& s) { decrypt(s, true, false); }
void BM_DecryptNetworkKeyEngine(benchmark::State& s) { decrypt(s, false, true); }
void BM_DecryptRandomKeyEngine(benchmark::State& s) { decrypt(s, true, true); }

BENCHMARK(BM_EncryptNetworkKey);
BENCHMARK(BM_EncryptNetworkKeyNewBuffer);
BENCHMARK(BM_EncryptRandomKey);
BENCHMARK(BM_EncryptRandomKeyNewBuffer);
BENCHMARK(BM_DecryptNetworkKey);
BENCHMARK(BM_DecryptRandomKey);
BENCHMARK(BM_DecryptNetworkKeyEngine);
BENCHMARK(BM_DecryptRandomKeyEngine);

}  // namespace
