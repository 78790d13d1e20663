// Throughput of the AES-128 block function and of SHA-256 next to the
// reference library's software paths on the same data.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "aes.h"
#include "security_bench_util.h"
#include "sha2.h"

namespace {

constexpr size_t kDataBytes = 1 << 20;

double ourAes(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
  static constexpr unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  aes_encrypt_ctx ctx;
  aes_encrypt_key128(kKey, &ctx);
  return secbench::rate(in.size(), [&] {
    for (size_t i = 0; i < in.size(); i += 16) aes_encrypt(&in[i], &out[i], &ctx);
  });
}

double referenceAes(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
  static constexpr unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  const double mbps = secbench::rate(in.size(), [&] {
    int written = 0;
    EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size()));
  });
  EVP_CIPHER_CTX_free(ctx);
  return mbps;
}

double ourSha256(const std::vector<unsigned char>& in, unsigned char* digest) {
  return secbench::rate(in.size(), [&] { sha256(digest, in.data(), in.size()); });
}

double referenceSha256(const std::vector<unsigned char>& in, unsigned char* digest) {
  return secbench::rate(in.size(), [&] {
    unsigned int length = 0;
    EVP_Digest(in.data(), in.size(), digest, &length, EVP_sha256(), nullptr);
  });
}

}  // namespace

int main(int, char** argv) {
  if (secbench::runUnderReferenceMasks(argv)) return 0;

  std::vector<unsigned char> in(kDataBytes), ours(kDataBytes), theirs(kDataBytes);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 131 + 7);

  const double aesOurs = ourAes(in, ours);
  const double aesReference = referenceAes(in, theirs);
  if (ours != theirs) std::printf("warning: AES outputs differ\n");
  secbench::report("AES-128 encrypt, 1 MiB of blocks", aesOurs, aesReference);

  unsigned char ourDigest[32], referenceDigest[32];
  const double shaOurs = ourSha256(in, ourDigest);
  const double shaReference = referenceSha256(in, referenceDigest);
  if (std::memcmp(ourDigest, referenceDigest, 32) != 0) std::printf("warning: SHA-256 digests differ\n");
  secbench::report("SHA-256, 1 MiB message", shaOurs, shaReference);
  return 0;
}
