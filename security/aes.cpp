/*
 * Implements the AES block cipher behind a C interface: the key functions fill a caller-owned
 * context with round keys, and aes_encrypt or aes_decrypt push one 16-byte block through them. The
 * decryption context holds the encryption schedule reversed, with InvMixColumns folded into its
 * middle keys, so both directions share one loop of four table lookups per column, and the last
 * round uses the plain S-boxes.
 */
#include "aes.h"

#include <array>
#include <cstdint>

// Columns are handled as big-endian 32-bit words (first byte of the column in
// the top bits). The S-boxes and the combined SubBytes/MixColumns tables are
// derived at compile time from the field arithmetic that defines them, so no
// hand-copied table can hide a typo.
namespace {

using Table = std::array<uint32_t, 256>;

constexpr uint8_t xtime(uint8_t x) {
  // Multiplies by x in GF(2^8), reducing with 0x1B when the top bit falls off: 0x57 becomes 0xAE,
  // and 0x80 becomes 0x1B.
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t gfMul(uint8_t a, uint8_t b) {
  // Shift-and-add: each set bit of b adds the current multiple of a, which xtime doubles each
  // step; 0x57 times 0x13 adds 0x57, 0xAE and 0x07 to give 0xFE.
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return product;
}

// Multiplicative inverse as x^254; zero maps to zero.
constexpr uint8_t gfInverse(uint8_t x) {
  uint8_t result = 1;
  uint8_t power = x;
  // Square-and-multiply over the bits of 254 (binary 11111110); since every nonzero x has x^255 =
  // 1, x^254 is its inverse.
  for (unsigned exponent = 254; exponent != 0; exponent >>= 1) {
    if (exponent & 1) result = gfMul(result, power);
    power = gfMul(power, power);
  }
  return x == 0 ? 0 : result;
}

constexpr uint8_t rotl8(uint8_t x, unsigned n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr std::array<uint8_t, 256> makeSbox() {
  std::array<uint8_t, 256> box{};
  for (unsigned i = 0; i < 256; ++i) {
    const uint8_t b = gfInverse(static_cast<uint8_t>(i));
    // For i = 0 the inverse and all rotations are 0, giving 0x63; for i = 1 the rotations add up
    // to 0x1F, and 0x1F ^ 0x63 gives 0x7C.
    box[i] = b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63;
  }
  return box;
}

constexpr std::array<uint8_t, 256> invert(const std::array<uint8_t, 256>& box) {
  std::array<uint8_t, 256> inverse{};
  // Works because the S-box is a permutation: each value appears once, so no slot is written twice
  // or left at zero.
  for (unsigned i = 0; i < 256; ++i) inverse[box[i]] = static_cast<uint8_t>(i);
  return inverse;
}

// The n == 0 case avoids shifting a 32-bit value by 32, which is undefined.
constexpr uint32_t rotr32(uint32_t x, unsigned n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

constexpr uint32_t column(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

// Table `rotation` is table 0 rotated right by 8 * rotation bits, so one
// lookup per byte position gives SubBytes and MixColumns together.
constexpr Table makeEncryptTable(unsigned rotation) {
  constexpr auto sbox = makeSbox();
  Table t{};
  for (unsigned i = 0; i < 256; ++i) {
    const uint8_t s = sbox[i];
    // The column (2s, s, s, 3s) is MixColumns of s in the top row; for i = 0, s = 0x63 gives
    // 0xC66363A5, and rotation 1 gives 0xA5C66363.
    t[i] = rotr32(column(gfMul(s, 2), s, s, gfMul(s, 3)), 8 * rotation);
  }
  return t;
}

constexpr Table makeDecryptTable(unsigned rotation) {
  constexpr auto inverseSbox = invert(makeSbox());
  Table t{};
  for (unsigned i = 0; i < 256; ++i) {
    const uint8_t s = inverseSbox[i];
    // Inverse S-box and the InvMixColumns coefficients 14, 9, 13 and 11, so one lookup gives both
    // steps of a decryption round for one byte.
    t[i] = rotr32(column(gfMul(s, 14), gfMul(s, 9), gfMul(s, 13), gfMul(s, 11)), 8 * rotation);
  }
  return t;
}

alignas(64) constexpr std::array<uint8_t, 256> kSbox = makeSbox();
alignas(64) constexpr std::array<uint8_t, 256> kInverseSbox = invert(kSbox);
alignas(64) constexpr Table kTe0 = makeEncryptTable(0);
alignas(64) constexpr Table kTe1 = makeEncryptTable(1);
alignas(64) constexpr Table kTe2 = makeEncryptTable(2);
alignas(64) constexpr Table kTe3 = makeEncryptTable(3);
alignas(64) constexpr Table kTd0 = makeDecryptTable(0);
alignas(64) constexpr Table kTd1 = makeDecryptTable(1);
alignas(64) constexpr Table kTd2 = makeDecryptTable(2);
alignas(64) constexpr Table kTd3 = makeDecryptTable(3);

inline uint32_t loadWord(const unsigned char* p) {
  return column(p[0], p[1], p[2], p[3]);
}

inline void storeWord(unsigned char* p, uint32_t w) {
  p[0] = static_cast<unsigned char>(w >> 24);
  p[1] = static_cast<unsigned char>(w >> 16);
  p[2] = static_cast<unsigned char>(w >> 8);
  p[3] = static_cast<unsigned char>(w);
}

inline uint32_t byteAt(uint32_t w, unsigned index) { return (w >> (24 - 8 * index)) & 0xFF; }

uint32_t subWord(uint32_t w) {
  return column(kSbox[byteAt(w, 0)], kSbox[byteAt(w, 1)], kSbox[byteAt(w, 2)], kSbox[byteAt(w, 3)]);
}

unsigned roundsFor(uint32_t keyBytes) { return keyBytes / 4 + 6; }

void expandKey(const unsigned char* key, unsigned keyBytes, aes_encrypt_ctx* ctx) {
  const unsigned nk = keyBytes / 4;
  // Keys of 16, 24 and 32 bytes give 10, 12 and 14 rounds and 44, 52 and 60 words; the last
  // exactly fills ks.
  const unsigned total = 4 * (roundsFor(keyBytes) + 1);
  uint32_t* w = ctx->ks;
  for (unsigned i = 0; i < nk; ++i) w[i] = loadWord(key + 4 * i);
  uint8_t roundConstant = 1;
  for (unsigned i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      // Rotating right by 24 moves the first byte to the end; the round constant enters the top
      // byte and runs 1, 2, 4 up to 0x80, then 0x1B and 0x36.
      temp = subWord(rotr32(temp, 24)) ^ (uint32_t{roundConstant} << 24);
      roundConstant = xtime(roundConstant);
    } else if (nk > 6 && i % nk == 4) {
      temp = subWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  ctx->key_bytes = keyBytes;
}

// InvMixColumns of one round-key word, through the decryption tables:
// Td[S[x]] is InvMixColumns applied to the byte x.
uint32_t inverseMixColumn(uint32_t w) {
  return kTd0[kSbox[byteAt(w, 0)]] ^ kTd1[kSbox[byteAt(w, 1)]] ^ kTd2[kSbox[byteAt(w, 2)]] ^
         kTd3[kSbox[byteAt(w, 3)]];
}

// The equivalent inverse cipher runs the encryption round keys backwards,
// with InvMixColumns folded into every middle round key.
void expandDecryptKey(const unsigned char* key, unsigned keyBytes, aes_decrypt_ctx* ctx) {
  aes_encrypt_ctx forward;
  expandKey(key, keyBytes, &forward);
  const unsigned rounds = roundsFor(keyBytes);
  // For a 16-byte key, round 0 takes forward words 40 to 43 and round 10 takes words 0 to 3; only
  // rounds 1 to 9 go through inverseMixColumn.
  for (unsigned r = 0; r <= rounds; ++r) {
    const uint32_t* source = forward.ks + 4 * (rounds - r);
    uint32_t* target = ctx->ks + 4 * r;
    for (unsigned c = 0; c < 4; ++c) {
      const bool middleRound = r != 0 && r != rounds;
      target[c] = middleRound ? inverseMixColumn(source[c]) : source[c];
    }
  }
  ctx->key_bytes = keyBytes;
}

struct State {
  uint32_t s0, s1, s2, s3;
};

inline State encryptRound(const State& s, const uint32_t* rk) {
  // ShiftRows lives in the indexing: output column c takes row r from input column c + r, modulo
  // 4.
  return {kTe0[s.s0 >> 24] ^ kTe1[(s.s1 >> 16) & 0xFF] ^ kTe2[(s.s2 >> 8) & 0xFF] ^ kTe3[s.s3 & 0xFF] ^ rk[0],
          kTe0[s.s1 >> 24] ^ kTe1[(s.s2 >> 16) & 0xFF] ^ kTe2[(s.s3 >> 8) & 0xFF] ^ kTe3[s.s0 & 0xFF] ^ rk[1],
          kTe0[s.s2 >> 24] ^ kTe1[(s.s3 >> 16) & 0xFF] ^ kTe2[(s.s0 >> 8) & 0xFF] ^ kTe3[s.s1 & 0xFF] ^ rk[2],
          kTe0[s.s3 >> 24] ^ kTe1[(s.s0 >> 16) & 0xFF] ^ kTe2[(s.s1 >> 8) & 0xFF] ^ kTe3[s.s2 & 0xFF] ^ rk[3]};
}

inline uint32_t encryptFinalColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t rk) {
  return column(kSbox[a >> 24], kSbox[(b >> 16) & 0xFF], kSbox[(c >> 8) & 0xFF], kSbox[d & 0xFF]) ^ rk;
}

inline State decryptRound(const State& s, const uint32_t* rk) {
  return {kTd0[s.s0 >> 24] ^ kTd1[(s.s3 >> 16) & 0xFF] ^ kTd2[(s.s2 >> 8) & 0xFF] ^ kTd3[s.s1 & 0xFF] ^ rk[0],
          kTd0[s.s1 >> 24] ^ kTd1[(s.s0 >> 16) & 0xFF] ^ kTd2[(s.s3 >> 8) & 0xFF] ^ kTd3[s.s2 & 0xFF] ^ rk[1],
          kTd0[s.s2 >> 24] ^ kTd1[(s.s1 >> 16) & 0xFF] ^ kTd2[(s.s0 >> 8) & 0xFF] ^ kTd3[s.s3 & 0xFF] ^ rk[2],
          kTd0[s.s3 >> 24] ^ kTd1[(s.s2 >> 16) & 0xFF] ^ kTd2[(s.s1 >> 8) & 0xFF] ^ kTd3[s.s0 & 0xFF] ^ rk[3]};
}

inline uint32_t decryptFinalColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t rk) {
  return column(kInverseSbox[a >> 24], kInverseSbox[(b >> 16) & 0xFF], kInverseSbox[(c >> 8) & 0xFF],
                kInverseSbox[d & 0xFF]) ^
         rk;
}

inline State loadState(const unsigned char* in, const uint32_t* rk) {
  return {loadWord(in) ^ rk[0], loadWord(in + 4) ^ rk[1], loadWord(in + 8) ^ rk[2], loadWord(in + 12) ^ rk[3]};
}

}  // namespace

extern "C" {

int aes_encrypt_key128(const unsigned char* key, aes_encrypt_ctx* ctx) {
  expandKey(key, 16, ctx);
  return 0;
}

int aes_encrypt_key192(const unsigned char* key, aes_encrypt_ctx* ctx) {
  expandKey(key, 24, ctx);
  return 0;
}

int aes_encrypt_key256(const unsigned char* key, aes_encrypt_ctx* ctx) {
  expandKey(key, 32, ctx);
  return 0;
}

int aes_decrypt_key128(const unsigned char* key, aes_decrypt_ctx* ctx) {
  expandDecryptKey(key, 16, ctx);
  return 0;
}

int aes_decrypt_key192(const unsigned char* key, aes_decrypt_ctx* ctx) {
  expandDecryptKey(key, 24, ctx);
  return 0;
}

int aes_decrypt_key256(const unsigned char* key, aes_decrypt_ctx* ctx) {
  expandDecryptKey(key, 32, ctx);
  return 0;
}

// Two rounds per pass keep the state in registers without copies; the round
// count is always even, so the pair loop ends one round before the last.
int aes_encrypt(const unsigned char* in, unsigned char* out, const aes_encrypt_ctx* ctx) {
  const uint32_t* rk = ctx->ks;
  // The whole block is read into s before anything is written, which is why in and out may be the
  // same bytes.
  State s = loadState(in, rk);
  State t{};
  // For a 16-byte key pairs starts at 5: the loop runs nine full rounds with keys 1 to 9 and
  // leaves rk at ks + 40 for the last round.
  for (unsigned pairs = roundsFor(ctx->key_bytes) / 2;;) {
    t = encryptRound(s, rk + 4);
    rk += 8;
    if (--pairs == 0) break;
    s = encryptRound(t, rk);
  }
  storeWord(out, encryptFinalColumn(t.s0, t.s1, t.s2, t.s3, rk[0]));
  storeWord(out + 4, encryptFinalColumn(t.s1, t.s2, t.s3, t.s0, rk[1]));
  storeWord(out + 8, encryptFinalColumn(t.s2, t.s3, t.s0, t.s1, rk[2]));
  storeWord(out + 12, encryptFinalColumn(t.s3, t.s0, t.s1, t.s2, rk[3]));
  return 0;
}

int aes_decrypt(const unsigned char* in, unsigned char* out, const aes_decrypt_ctx* ctx) {
  const uint32_t* rk = ctx->ks;
  State s = loadState(in, rk);
  State t{};
  for (unsigned pairs = roundsFor(ctx->key_bytes) / 2;;) {
    t = decryptRound(s, rk + 4);
    rk += 8;
    if (--pairs == 0) break;
    s = decryptRound(t, rk);
  }
  storeWord(out, decryptFinalColumn(t.s0, t.s3, t.s2, t.s1, rk[0]));
  storeWord(out + 4, decryptFinalColumn(t.s1, t.s0, t.s3, t.s2, rk[1]));
  storeWord(out + 8, decryptFinalColumn(t.s2, t.s1, t.s0, t.s3, rk[2]));
  storeWord(out + 12, decryptFinalColumn(t.s3, t.s2, t.s1, t.s0, rk[3]));
  return 0;
}

}  // extern "C"
