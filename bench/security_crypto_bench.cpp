// Throughput of the AES-128 block function and of SHA-256 next to the
// reference library's software paths on the same data.
//
// Usage: bench_crypto [--runs N]
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "aes.h"
#include "security_bench_util.h"
#include "sha2.h"

namespace {

// Times AES-128 encryption of single blocks and a SHA-256 digest, each over the same 1 MiB,
// against the reference library's EVP interface, with the two sides taking turns in
// secbench::compare, then checks that both produced the same bytes. main first relaunches this
// program under each reference mask. Only those child runs, which find the mask already set, read
// --runs and do the timing.
constexpr size_t kDataBytes = 1 << 20;

void compareAes(const std::vector<unsigned char>& in, int runs) {
  static constexpr unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<unsigned char> ours(in.size()), theirs(in.size());
  aes_encrypt_ctx ourCtx;
  aes_encrypt_key128(kKey, &ourCtx);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // ECB with padding off makes EVP_EncryptUpdate encrypt each 16-byte block on its own, as the
  // per-block loop does. The input is a multiple of 16, so no final call is needed.
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  secbench::compare(
      "AES-128 encrypt, 1 MiB of blocks", in.size(), runs,
      [&] {
        for (size_t i = 0; i < in.size(); i += 16) aes_encrypt(&in[i], &ours[i], &ourCtx);
      },
      [&] {
        int written = 0;
        EVP_EncryptUpdate(ctx, theirs.data(), &written, in.data(), static_cast<int>(in.size()));
      });
  EVP_CIPHER_CTX_free(ctx);
  // Both sides are deterministic, so the buffers left by the last run can be compared.
  if (ours != theirs) std::printf("warning: AES outputs differ\n");
}

void compareSha256(const std::vector<unsigned char>& in, int runs) {
  unsigned char ourDigest[32], referenceDigest[32];
  secbench::compare(
      "SHA-256, 1 MiB message", in.size(), runs, [&] { sha256(ourDigest, in.data(), in.size()); },
      [&] {
        unsigned int length = 0;
        EVP_Digest(in.data(), in.size(), referenceDigest, &length, EVP_sha256(), nullptr);
      });
  if (std::memcmp(ourDigest, referenceDigest, 32) != 0) std::printf("warning: SHA-256 digests differ\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The parent returns once every masked child has finished.
  if (secbench::runUnderReferenceMasks(argv)) return 0;
  const int runs = bench::takeRunsOption(argc, argv);
  secbench::printRatesHeading(runs);

  std::vector<unsigned char> in(kDataBytes);
  // A fixed byte pattern, so every run and both sides see the same data: i = 1 gives 138, and i =
  // 2 gives 269, which truncates to 13.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 131 + 7);
  compareAes(in, runs);
  compareSha256(in, runs);
  return 0;
}
