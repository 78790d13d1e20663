// Differential tests: the primitives against the reference library on
// random keys, blocks and messages.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "aes.h"
#include "sha2.h"
#include "test_hex.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each 32-bit draw keeps only its low 8 bits.
Bytes randomBytes(std::mt19937& rng, size_t count) {
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

// Any size other than 16 or 24 maps to AES-256.
const EVP_CIPHER* referenceCipher(size_t keyBytes) {
  switch (keyBytes) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    default: return EVP_aes_256_ecb();
  }
}

// ECB with padding off ciphers each 16-byte block on its own, so the output lines up block by
// block with aes_encrypt and aes_decrypt. The input must be whole blocks; with padding off, Update
// writes all of them and no Final call is needed.
Bytes referenceAes(const Bytes& key, const Bytes& in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, referenceCipher(key.size()), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size());
  int written = 0;
  EVP_CipherUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Both schedules come from the same key; any size other than 16 or 24 uses the 256-bit setup.
void ourSchedules(const Bytes& key, aes_encrypt_ctx* enc, aes_decrypt_ctx* dec) {
  switch (key.size()) {
    case 16: aes_encrypt_key128(key.data(), enc), aes_decrypt_key128(key.data(), dec); break;
    case 24: aes_encrypt_key192(key.data(), enc), aes_decrypt_key192(key.data(), dec); break;
    default: aes_encrypt_key256(key.data(), enc), aes_decrypt_key256(key.data(), dec); break;
  }
}

TEST(PrimitivesReference, AesAgreesForEveryKeySize) {
  // A fixed seed makes every run use the same keys and blocks.
  std::mt19937 rng(20240611);
  constexpr size_t kKeysPerSize = 40;
  constexpr size_t kBlocksPerKey = 4;
  for (size_t keyBytes : {16u, 24u, 32u}) {
    for (size_t k = 0; k < kKeysPerSize; ++k) {
      const Bytes key = randomBytes(rng, keyBytes);
      const Bytes plain = randomBytes(rng, 16 * kBlocksPerKey);
      aes_encrypt_ctx enc;
      aes_decrypt_ctx dec;
      ourSchedules(key, &enc, &dec);

      Bytes cipher(plain.size());
      for (size_t b = 0; b < plain.size(); b += 16) aes_encrypt(&plain[b], &cipher[b], &enc);
      // The key is printed in hex on failure so the case can be reproduced.
      ASSERT_EQ(cipher, referenceAes(key, plain, true)) << "key " << sectest::toHex(key.data(), keyBytes);

      Bytes back(cipher.size());
      for (size_t b = 0; b < cipher.size(); b += 16) aes_decrypt(&cipher[b], &back[b], &dec);
      ASSERT_EQ(back, plain);
      // Decryption is checked on its own too, on blocks it never produced.
      ASSERT_EQ(referenceAes(key, plain, false), [&] {
        Bytes out(plain.size());
        for (size_t b = 0; b < plain.size(); b += 16) aes_decrypt(&plain[b], &out[b], &dec);
        return out;
      }());
    }
  }
}

// Any width other than 224, 256 or 384 maps to SHA-512.
const EVP_MD* referenceDigest(unsigned bits) {
  switch (bits) {
    case 224: return EVP_sha224();
    case 256: return EVP_sha256();
    case 384: return EVP_sha384();
    default: return EVP_sha512();
  }
}

// Feeds the message in up to three pieces cut at random points, so every
// buffering path of the incremental interface is taken.
Bytes ourDigestInPieces(unsigned bits, const Bytes& message, std::mt19937& rng) {
  sha2_ctx ctx;
  sha2_begin(bits, &ctx);
  // cut1 lies in [0, size]; an empty message takes no draw.
  size_t cut1 = message.empty() ? 0 : rng() % (message.size() + 1);
  // cut2 lies in [cut1, size]. For a size of 10 and a cut1 of 4, cut2 = 4 + draw % 7, which is
  // 4..10. Any of the three pieces may be empty.
  size_t cut2 = cut1 + (message.size() == cut1 ? 0 : rng() % (message.size() - cut1 + 1));
  sha2_hash(message.data(), cut1, &ctx);
  sha2_hash(message.data() + cut1, cut2 - cut1, &ctx);
  sha2_hash(message.data() + cut2, message.size() - cut2, &ctx);
  // bits / 8 digest bytes, e.g. 28 for SHA-224.
  Bytes out(bits / 8);
  sha2_end(out.data(), &ctx);
  return out;
}

TEST(PrimitivesReference, DigestsAgreeForEveryLengthAndSplit) {
  std::mt19937 rng(7);
  // Lengths 0 to 300 cover the empty message and several block edges: 64-byte blocks for
  // SHA-224/256 and 128-byte blocks for SHA-384/512. They include lengths where the length field
  // pushes padding into one more block.
  constexpr size_t kMaxLength = 300;
  for (unsigned bits : {224u, 256u, 384u, 512u}) {
    for (size_t length = 0; length <= kMaxLength; ++length) {
      const Bytes message = randomBytes(rng, length);
      Bytes expected(bits / 8);
      unsigned int expectedLength = 0;
      // The reference hashes the whole message in one call, while the code under test gets it in
      // pieces.
      EVP_Digest(message.data(), message.size(), expected.data(), &expectedLength, referenceDigest(bits),
                 nullptr);
      ASSERT_EQ(ourDigestInPieces(bits, message, rng), expected) << "SHA-" << bits << ", " << length << " bytes";
    }
  }
}

}  // namespace
