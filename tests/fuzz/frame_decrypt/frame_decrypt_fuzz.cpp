// Received DataPackage payloads (and their Cipherkey) through the receiver's
// key choice and frame decryption. Beyond "no crash, no overread": a delivered
// frame is never longer than what arrived and keeps its clear headers, and any
// input that encrypts as a frame decrypts back to itself.
// Input: flags byte; when bit 0 is set, a length byte n and 2n Cipherkey bytes
// follow; the rest is the payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/logger.hpp"
#include "cryption/keygen.hpp"
#include "keys/key_choice.hpp"
#include "vez_test/memory_files.hpp"

namespace {

using vez::base::Bytes;
using vez::base::ByteView;

const vez::cryption::RsaKey& ownKey() {
  static const vez::cryption::RsaKey key = [] {
    vez::testing::MemoryFiles files;
    (void)vez::cryption::GenRsaKeyToFile(files, "k", "c", 1024);
    return vez::cryption::RsaKey::parse(*files.read("k"));
  }();
  return key;
}

void checkRoundTrip(vez::framecrypt::FrameCipher& cipher, ByteView frame) {
  auto layout = vez::framecrypt::locateFrame(frame);
  // With no IP header the version byte itself is encrypted: no round trip.
  if (!layout || layout->payloadOffset == layout->ipOffset) return;
  Bytes sealed, opened;
  if (!cipher.encryptFrame(frame, sealed)) std::abort();
  if (!cipher.decryptFrame(sealed, opened) || !std::ranges::equal(opened, frame)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Lines about undecryptable input would only slow the run down.
  static const bool quiet = [] {
    vez::base::Logger::instance().setSink(std::make_shared<vez::base::NullSink>());
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  ByteView input(data, size);
  std::uint8_t flags = input[0];
  input = input.subspan(1);
  ByteView cipherkey;
  if ((flags & 1) && !input.empty()) {
    std::size_t n = std::min<std::size_t>(input[0] * 2u, input.size() - 1);
    cipherkey = input.subspan(1, n);
    input = input.subspan(1 + n);
  }
  static vez::framecrypt::FrameCipher network(Bytes(32, 0x4E));
  static vez::keys::RandomKey bufferKey(8);
  static const Bytes publicText;
  vez::keys::ReceiverKeys keys{0, bufferKey, ownKey(), publicText, network};
  // Time stands still here: a budget no run can spend, so every input reaches the key.
  static vez::base::SourceRateLimiter keyOps(1, UINT32_MAX, std::chrono::seconds(1));
  static vez::base::TokenBucket nodeKeyOps(UINT32_MAX, std::chrono::seconds(1));
  vez::keys::ReceiveBudget budget{keyOps, nodeKeyOps, "fuzz", vez::base::TimePoint{}};
  Bytes frame;
  auto d = vez::keys::decryptFromPeer(keys, budget, cipherkey, input, frame);
  if (d.verdict != vez::keys::ReceiveVerdict::Deliver && !frame.empty()) std::abort();
  if (d.verdict == vez::keys::ReceiveVerdict::Deliver) {
    auto layout = vez::framecrypt::locateFrame(input);
    if (!layout || frame.size() > input.size()) std::abort();
    if (!std::equal(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(layout->payloadOffset),
                    frame.begin())) {
      std::abort();
    }
  }
  checkRoundTrip(network, input);
  return 0;
}
