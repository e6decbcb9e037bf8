/*
 * Runs batches of separate AES-CBC chains, either through the multi-buffer library or one by one
 * through OpenSSL. CbcBatch::create chooses the engine; the caller then has that engine expand its
 * keys and passes jobs that point to them. The multi-buffer engine submits jobs, collects them as
 * they finish, in whatever call that happens, and flushes the rest before returning. It also holds
 * a serial engine, which redoes a job that did not complete.
 */
#include "cryption/cbc_batch.hpp"

#include <openssl/evp.h>

#include <cstring>

#include "cryption/openssl_util.hpp"

#ifdef VEZ_HAVE_IPSEC_MB
#include <intel-ipsec-mb.h>
#endif

namespace vez::cryption {

namespace {

constexpr std::size_t kBlock = 16;

// Both engines filter with this test before touching a job, so a null key, an unusable key, an
// empty buffer or a partial block is skipped and its output stays as it was.
bool runnable(const CbcJob& job) {
  return job.key && job.key->usable() && job.size % kBlock == 0 && job.size > 0;
}

CbcKey rawKey(base::ByteView key) {
  CbcKey k;
  // An unsupported length returns the key with size 0, which usable() reports as false. The test
  // must come before the copies, which rely on the length fitting raw and covering iv.
  if (!detail::cbcCipher(key.size())) return k;
  std::memcpy(k.raw, key.data(), key.size());
  std::memcpy(k.iv, key.data(), kBlock);
  k.size = key.size();
  return k;
}

// One chain after the other through OpenSSL: the reference, and what runs
// where no multi-buffer code fits the CPU.
class SerialBatch final : public CbcBatch {
 public:
  SerialBatch() : ctx_(EVP_CIPHER_CTX_new()) {}
  ~SerialBatch() override { EVP_CIPHER_CTX_free(ctx_); }
  // The context is freed in the destructor, so a copy would free it a second time.
  SerialBatch(const SerialBatch&) = delete;
  SerialBatch& operator=(const SerialBatch&) = delete;

  std::string_view engine() const override { return "openssl"; }
  // The round keys stay zero, since runOne works from raw and iv. Such a key must not be given to
  // the multi-buffer engine, which reads the round keys.
  CbcKey expand(base::ByteView key) override { return rawKey(key); }
  void encrypt(std::span<const CbcJob> jobs) override { run(jobs, 1); }
  void decrypt(std::span<const CbcJob> jobs) override { run(jobs, 0); }

  // One job; false when OpenSSL refused it.
  bool runOne(const CbcJob& job, int enc) {
    int n = 0;
    // The cipher is chosen anew for each job because neighbouring jobs may have keys of different
    // sizes. Padding is off, so the output is exactly as long as the input, and n is checked
    // against that.
    return ctx_ &&
           EVP_CipherInit_ex(ctx_, detail::cbcCipher(job.key->size), nullptr, job.key->raw, job.key->iv,
                             enc) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1 &&
           EVP_CipherUpdate(ctx_, job.out, &n, job.in, static_cast<int>(job.size)) == 1 &&
           static_cast<std::size_t>(n) == job.size;
  }

 private:
  void run(std::span<const CbcJob> jobs, int enc) {
    for (const auto& job : jobs) {
      if (runnable(job)) runOne(job, enc);
    }
  }

  EVP_CIPHER_CTX* ctx_;
};

#ifdef VEZ_HAVE_IPSEC_MB

// The names are string literals, so the pointer kept in name_ and the view from engine() do not
// dangle.
const char* archName(IMB_ARCH arch) {
  switch (arch) {
    case IMB_ARCH_SSE:
      return "multi-buffer sse";
    case IMB_ARCH_AVX:
      return "multi-buffer avx";
    case IMB_ARCH_AVX2:
      return "multi-buffer avx2";
    case IMB_ARCH_AVX512:
      return "multi-buffer avx512";
    default:
      return "multi-buffer";
  }
}

class MultiBufferBatch final : public CbcBatch {
 public:
  MultiBufferBatch(IMB_MGR* mgr, IMB_ARCH arch) : mgr_(mgr), name_(archName(arch)) {}
  ~MultiBufferBatch() override { free_mb_mgr(mgr_); }
  MultiBufferBatch(const MultiBufferBatch&) = delete;
  MultiBufferBatch& operator=(const MultiBufferBatch&) = delete;

  std::string_view engine() const override { return name_; }

  CbcKey expand(base::ByteView key) override {
    CbcKey k = rawKey(key);
    // A rejected key has size 0 and takes the default branch, its round keys left zero. raw and iv
    // stay filled for good keys because fallback_ needs them.
    switch (k.size) {
      case 16:
        IMB_AES_KEYEXP_128(mgr_, k.raw, k.encRounds, k.decRounds);
        break;
      case 24:
        IMB_AES_KEYEXP_192(mgr_, k.raw, k.encRounds, k.decRounds);
        break;
      case 32:
        IMB_AES_KEYEXP_256(mgr_, k.raw, k.encRounds, k.decRounds);
        break;
      default:
        break;
    }
    return k;
  }

  void encrypt(std::span<const CbcJob> jobs) override { run(jobs, true); }
  void decrypt(std::span<const CbcJob> jobs) override { run(jobs, false); }

 private:
  void run(std::span<const CbcJob> jobs, bool enc) {
    for (const auto& job : jobs) {
      if (!runnable(job)) continue;
      IMB_JOB* j = IMB_GET_NEXT_JOB(mgr_);
      j->cipher_mode = IMB_CIPHER_CBC;
      j->hash_alg = IMB_AUTH_NULL;
      j->cipher_direction = enc ? IMB_DIR_ENCRYPT : IMB_DIR_DECRYPT;
      j->chain_order = enc ? IMB_ORDER_CIPHER_HASH : IMB_ORDER_HASH_CIPHER;
      j->enc_keys = job.key->encRounds;
      j->dec_keys = job.key->decRounds;
      j->key_len_in_bytes = job.key->size;
      j->src = job.in;
      j->dst = job.out;
      j->cipher_start_src_offset_in_bytes = 0;
      j->msg_len_to_cipher_in_bytes = job.size;
      j->iv = job.key->iv;
      j->iv_len_in_bytes = kBlock;
      // Keeps the way back from a finished library job to its CbcJob. It is the address of the
      // span's element, so jobs must stay in place until run returns. The cast only fits the
      // field's type; settle reads it as const again.
      j->user_data = const_cast<CbcJob*>(&job);
      // Submitting may return null while jobs are still gathering, or an earlier job that is now
      // done, so the result need not be the job just filled in.
      settle(IMB_SUBMIT_JOB(mgr_), enc);
    }
    while (IMB_JOB* done = IMB_FLUSH_JOB(mgr_)) settle(done, enc);
  }

  // A job the library refused is done serially rather than left half-made.
  void settle(IMB_JOB* done, bool enc) {
    // Starts with the job handed in, which may be null, and goes on until the library has no more
    // finished ones to give.
    for (; done; done = IMB_GET_COMPLETED_JOB(mgr_)) {
      if (done->status != IMB_STATUS_COMPLETED)
        fallback_.runOne(*static_cast<const CbcJob*>(done->user_data), enc);
    }
  }

  IMB_MGR* mgr_;
  const char* name_;
  SerialBatch fallback_;
};

std::unique_ptr<CbcBatch> multiBuffer() {
  IMB_MGR* mgr = alloc_mb_mgr(0);
  if (!mgr) return nullptr;
  IMB_ARCH arch = IMB_ARCH_NONE;
  init_mb_mgr_auto(mgr, &arch);
  // Without AES instructions the library is slower than OpenSSL.
  if (arch == IMB_ARCH_NONE || arch == IMB_ARCH_NOAESNI || imb_get_errno(mgr) != 0) {
    // No engine owns the manager yet, so it is freed here; on success MultiBufferBatch takes it
    // over and frees it in its destructor.
    free_mb_mgr(mgr);
    return nullptr;
  }
  return std::make_unique<MultiBufferBatch>(mgr, arch);
}

#else

std::unique_ptr<CbcBatch> multiBuffer() { return nullptr; }

#endif

}  // namespace

std::unique_ptr<CbcBatch> CbcBatch::create(bool forceSerial) {
  if (!forceSerial) {
    // A null result means no fast engine can be used here, and the serial one below takes its
    // place.
    if (auto fast = multiBuffer()) return fast;
  }
  return std::make_unique<SerialBatch>();
}

}  // namespace vez::cryption
