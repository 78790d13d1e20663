// Throughput of TransformBuffer and DetransformBuffer (encrypted, and
// compressed+encrypted) next to the reference library's AES-128-CBC doing
// the same work on the same data: a fresh random IV, CBC over the padded
// bytes, and for the compressed layout the same zlib calls.
//
// Usage: bench_transformer [--runs N]
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "security_bench_util.h"
#include "transformer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Times CVarrelEncryptor's TransformBuffer and DetransformBuffer against an EVP AES-128-CBC
// pipeline doing the same steps, for 4 KiB and 1 MiB of generated text, both encrypted only and
// compressed then encrypted. The reference layout is a 16-byte IV followed by the zero-padded
// ciphertext. The last output of each side's transform pass is the input to its detransform pass.
// The restored bytes are then checked against the input.
constexpr unsigned char kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Log-like text: words drawn from a small vocabulary, so zlib finds the
// kind of redundancy configuration and log files have.
Bytes sampleText(size_t bytes) {
  static constexpr const char* kWords[] = {"camera", "stream", "motion", "alarm", "recording", "disk",
                                           "channel", "1080p",  "ok",     "=",     "<node>",   "</node>",
                                           "17",     "frame",  "key",    "drop"};
  Bytes text;
  text.reserve(bytes);
  uint32_t state = 12345;
  while (text.size() < bytes) {
    // A linear congruential step from a fixed seed, so the text is the same on every run. The top
    // 4 bits pick one of the 16 words, and bit 8 chooses a newline or a space after it.
    state = state * 1664525u + 1013904223u;
    const std::string word = std::string(kWords[state >> 28]) + (state & 0x100 ? "\n" : " ");
    text.insert(text.end(), word.begin(), word.end());
  }
  // The last word can run past `bytes`, so the text is cut back to the exact size.
  text.resize(bytes);
  return text;
}

// 20 bytes pads to 32; 4096 pads to 4112, a whole extra block; anything up to 16 pads to one
// block.
size_t zeroPaddedLength(size_t n) { return n <= 16 ? 16 : n + 16 - n % 16; }

// Compress (optional) and CBC-encrypt `plain` with a fresh IV into `out`.
size_t referenceTransform(EVP_CIPHER_CTX* ctx, const Bytes& plain, bool compress, Bytes& scratch, Bytes& out) {
  const unsigned char* source = plain.data();
  size_t n = plain.size();
  if (compress) {
    // produced enters as the capacity of scratch and comes back as the compressed size.
    uLongf produced = scratch.size();
    compress2(scratch.data(), &produced, plain.data(), plain.size(), Z_DEFAULT_COMPRESSION);
    source = scratch.data();
    n = produced;
  }
  unsigned char iv[16];
  // A new IV on each call, stored in front of the ciphertext, where referenceDetransform reads it
  // back.
  RAND_bytes(iv, sizeof iv);
  std::copy(iv, iv + sizeof iv, out.begin());
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  const size_t padded = zeroPaddedLength(n);
  // The transformer pads in its work buffer too; zeroing the tail here is
  // the same amount of work.
  std::fill(out.begin() + 16 + n, out.begin() + 16 + padded, 0);
  std::copy(source, source + n, out.begin() + 16);
  int written = 0;
  // Encrypts in place, after the IV.
  EVP_EncryptUpdate(ctx, out.data() + 16, &written, out.data() + 16, static_cast<int>(padded));
  return 16 + padded;
}

void referenceDetransform(EVP_CIPHER_CTX* ctx, const Bytes& in, size_t length, bool compress, Bytes& scratch,
                          Bytes& out) {
  // The IV is the first 16 bytes of the input.
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, in.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int written = 0;
  // For the compressed layout, decryption goes into scratch and uncompress writes the result into
  // out.
  unsigned char* target = compress ? scratch.data() : out.data();
  EVP_DecryptUpdate(ctx, target, &written, in.data() + 16, static_cast<int>(length - 16));
  if (compress) {
    uLongf produced = out.size();
    uncompress(out.data(), &produced, scratch.data(), length - 16);
  }
}

void compare(size_t bytes, bool compress, int runs) {
  const Bytes plain = sampleText(bytes);
  // For example, 4096 bytes gives "4 KiB" and 1 << 20 gives "1 MiB".
  const std::string label = std::string(compress ? "compress+encrypt " : "encrypt ") +
                            (bytes >= (1 << 20) ? std::to_string(bytes >> 20) + " MiB"
                                                : std::to_string(bytes >> 10) + " KiB");

  CVarrelEncryptor transformer(compress, true);
  transformer.SetKey(std::string(reinterpret_cast<const char*>(kKey), sizeof kKey), CVarrelEncryptor::kKey16);
  Bytes work(2 * bytes + 4096);
  transformer.buffer = work.data();
  transformer.capacity = static_cast<uint32_t>(work.size());
  int32_t error = 0;
  int zlibCode = 0;
  uint32_t length = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes scratch(bytes + 4096), out(bytes + 4096);
  size_t referenceLength = 0;
  secbench::compare(
      ("TransformBuffer   " + label).c_str(), bytes, runs,
      [&] {
        length = static_cast<uint32_t>(bytes);
        transformer.TransformBuffer(plain.data(), length, error, zlibCode);
      },
      [&] { referenceLength = referenceTransform(ctx, plain, compress, scratch, out); });

  // The last transform output is copied out of work, so each detransform call reads the same
  // input.
  const Bytes transformed(work.begin(), work.begin() + length);
  const Bytes referenceCipher(out.begin(), out.begin() + referenceLength);
  Bytes restored(bytes + 4096);
  secbench::compare(
      ("DetransformBuffer " + label).c_str(), bytes, runs,
      [&] {
        length = static_cast<uint32_t>(transformed.size());
        transformer.DetransformBuffer(transformed.data(), length, error, zlibCode);
      },
      [&] { referenceDetransform(ctx, referenceCipher, referenceLength, compress, scratch, restored); });
  EVP_CIPHER_CTX_free(ctx);
  // Checks the error code and length of the last DetransformBuffer call.
  if (error != 0 || length != bytes) std::printf("warning: %s did not round-trip (%d)\n", label.c_str(), error);
  if (!std::equal(plain.begin(), plain.end(), restored.begin()))
    std::printf("warning: reference %s did not round-trip\n", label.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (secbench::runUnderReferenceMasks(argv)) return 0;
  const int runs = bench::takeRunsOption(argc, argv);
  secbench::printRatesHeading(runs);
  // Four cases in all: each size, both without and with compression.
  for (bool compress : {false, true})
    for (size_t bytes : {size_t{4096}, size_t{1} << 20}) compare(bytes, compress, runs);
  return 0;
}
