/*
 * Checks the AES block cipher against known-answer vectors for 128-, 192- and 256-bit keys. Each
 * key is scheduled for both directions, then one 16-byte block is encrypted, compared with the
 * expected cipher text and decrypted back to the plain text. The same vectors are run again with
 * input and output in one buffer, and once at unaligned addresses.
 */
#include "aes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_hex.h"

namespace {

using sectest::fromHex;
using sectest::toHex;

struct KnownAnswer {
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};

// The worked example and the three example vectors of the standard's
// appendices, one per key size.
constexpr KnownAnswer kVectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

// Picks the key schedule by key length in bytes: 16 and 24 select the 128- and 192-bit schedules,
// and a 32-byte key reaches the default branch.
void scheduleKeys(const std::vector<unsigned char>& key, aes_encrypt_ctx* enc, aes_decrypt_ctx* dec) {
  switch (key.size()) {
    // The comma operator keeps both schedules in one statement ahead of the break.
    case 16: aes_encrypt_key128(key.data(), enc), aes_decrypt_key128(key.data(), dec); break;
    case 24: aes_encrypt_key192(key.data(), enc), aes_decrypt_key192(key.data(), dec); break;
    default: aes_encrypt_key256(key.data(), enc), aes_decrypt_key256(key.data(), dec); break;
  }
}

TEST(Aes, KnownAnswersBothDirections) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.key);
    aes_encrypt_ctx enc;
    aes_decrypt_ctx dec;
    scheduleKeys(fromHex(v.key), &enc, &dec);
    const auto plain = fromHex(v.plaintext);

    // One AES block is always 16 bytes, whatever the key size.
    unsigned char out[16];
    aes_encrypt(plain.data(), out, &enc);
    EXPECT_EQ(toHex(out, 16), v.ciphertext);
    unsigned char back[16];
    aes_decrypt(out, back, &dec);
    EXPECT_EQ(toHex(back, 16), v.plaintext);
  }
}

TEST(Aes, InPlaceBothDirections) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.key);
    aes_encrypt_ctx enc;
    aes_decrypt_ctx dec;
    scheduleKeys(fromHex(v.key), &enc, &dec);
    auto block = fromHex(v.plaintext);

    // The same pointer is passed as source and destination, so the cipher must read the whole
    // block before it overwrites it.
    aes_encrypt(block.data(), block.data(), &enc);
    EXPECT_EQ(toHex(block.data(), 16), v.ciphertext);
    aes_decrypt(block.data(), block.data(), &dec);
    EXPECT_EQ(toHex(block.data(), 16), v.plaintext);
  }
}

TEST(Aes, UnalignedBuffers) {
  const auto& v = kVectors[1];
  aes_encrypt_ctx enc;
  aes_decrypt_ctx dec;
  scheduleKeys(fromHex(v.key), &enc, &dec);
  const auto plain = fromHex(v.plaintext);
  unsigned char storage[40];
  std::memcpy(storage + 1, plain.data(), 16);
  // storage + 1 and storage + 19 are odd addresses, so neither block is word-aligned. The input
  // spans bytes 1..16 and the output bytes 19..34, which do not overlap and stay inside the 40
  // bytes.
  aes_encrypt(storage + 1, storage + 19, &enc);
  EXPECT_EQ(toHex(storage + 19, 16), v.ciphertext);
}

}  // namespace
