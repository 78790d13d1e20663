/*
 * Implements the SHA-2 family with two shared engines, chosen through a traits struct: 32-bit
 * words and 64-byte blocks for SHA-224/256, and 64-bit words and 128-byte blocks for SHA-384/512.
 * Data flows from the *_hash entry points through absorb, which keeps partial blocks in the
 * context, into compress, whose unrolled rounds update the eight chaining words. The *_end
 * functions pad with padFinalBlock, append the bit count and write the chaining words big-endian.
 * SHA-224 and SHA-384 differ from their siblings only in their start words and in how many words
 * are output. The sha2_* functions dispatch on digest_bytes over a union of both contexts.
 */
#include "sha2.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// Per-round constants of the 32-bit engine, read as Traits::kRound[I] in compressionRound.
constexpr uint32_t kRound256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The 80 per-round constants of the 64-bit engine, reached through Sha512Traits::kRound.
constexpr uint64_t kRound512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// Start words that sha224_begin copies in; this start state and the seven-word output are all that
// set SHA-224 apart from SHA-256.
constexpr uint32_t kInitial224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                     0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kInitial256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
// Start words for sha384_begin; with the six-word output, they are all that set SHA-384 apart from
// SHA-512.
constexpr uint64_t kInitial384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                     0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                     0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t kInitial512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

template <typename Word>
constexpr Word rotr(Word x, unsigned n) {
  // n must lie between 1 and the word width minus 1, since a shift by the full width is undefined;
  // every caller passes such a constant.
  return (x >> n) | (x << (8 * sizeof(Word) - n));
}

uint32_t load32(const unsigned char* p) {
  // Reads the most significant byte first: 01 02 03 04 gives 0x01020304 whatever the host byte
  // order.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

template <typename Word>
Word loadBigEndian(const unsigned char* p) {
  // A 64-bit word is two 32-bit loads, the first becoming the high half.
  if constexpr (sizeof(Word) == 4)
    return load32(p);
  else
    return (uint64_t{load32(p)} << 32) | load32(p + 4);
}

template <typename Word>
void storeBigEndian(unsigned char* p, Word w) {
  // Fills from the last byte backwards, shifting the low byte out each time, so 0x01020304 is
  // stored as 01 02 03 04.
  for (unsigned i = sizeof(Word); i-- > 0;) {
    p[i] = static_cast<unsigned char>(w);
    w >>= 8;
  }
}

// Takes f's bit where e's is 1 and g's where it is 0: with e set, g ^ (f ^ g) leaves f; with e
// clear, g remains.
template <typename Word>
constexpr Word choose(Word e, Word f, Word g) { return g ^ (e & (f ^ g)); }

// Each bit is the value held by at least two inputs: where a equals b the mask is zero and b is
// kept; otherwise b ^ (b ^ c) gives c, which then breaks the tie.
template <typename Word>
constexpr Word majority(Word a, Word b, Word c) { return b ^ ((a ^ b) & (b ^ c)); }

// Round `I` of a fully unrolled compression. The eight working variables
// stay in place in `v`; their roles rotate with the round number instead,
// so each round writes only d and h. All indices are compile-time
// constants, which lets the compiler keep `v` and the 16-word message
// schedule ring `w` in registers.
template <typename Traits, size_t I>
[[gnu::always_inline]] inline void compressionRound(typename Traits::Word* v, typename Traits::Word* w) {
  using Word = typename Traits::Word;
  // From round 16 on, slot I & 15 still holds word I - 16 and becomes word I; at I = 16, w[0]
  // gains sigma0(w[1]) + w[9] + sigma1(w[14]).
  if constexpr (I >= 16) {
    const Word w15 = w[(I - 15) & 15];
    const Word w2 = w[(I - 2) & 15];
    w[I & 15] += Traits::sigma0(w15) + w[(I - 7) & 15] + Traits::sigma1(w2);
  }
  // Unsigned wrap-around keeps (k - I) & 7 within 0..7. At I = 0, a..h are v[0]..v[7]; at I = 1, a
  // is v[7], written by round 0 as h = t1 + t2, and e is v[3], written as d + t1.
  const Word a = v[(0 - I) & 7], b = v[(1 - I) & 7], c = v[(2 - I) & 7];
  const Word e = v[(4 - I) & 7], f = v[(5 - I) & 7], g = v[(6 - I) & 7];
  Word& d = v[(3 - I) & 7];
  Word& h = v[(7 - I) & 7];
  const Word t1 = (h + Traits::kRound[I] + w[I & 15]) + Traits::bigSigma1(e) + choose(e, f, g);
  const Word t2 = Traits::bigSigma0(a) + majority(a, b, c);
  d += t1;
  h = t1 + t2;
}

// The comma fold runs the rounds strictly in order 0, 1, ..., N - 1, as each depends on the state
// the previous one left.
template <typename Traits, size_t... I>
inline void allRounds(typename Traits::Word* v, typename Traits::Word* w, std::index_sequence<I...>) {
  (compressionRound<Traits, I>(v, w), ...);
}

template <typename Traits>
void compress(typename Traits::Word* hash, const unsigned char* block) {
  using Word = typename Traits::Word;
  Word w[16];
  // A block is 16 words either way: 64 bytes of 32-bit words or 128 bytes of 64-bit words.
  for (unsigned i = 0; i < 16; ++i) w[i] = loadBigEndian<Word>(block + sizeof(Word) * i);
  Word v[8];
  for (unsigned i = 0; i < 8; ++i) v[i] = hash[i];
  allRounds<Traits>(v, w, std::make_index_sequence<Traits::kRounds>());
  // Adding v back by index works because kRounds, 64 or 80, is a multiple of 8, so every role ends
  // in the slot it started in.
  for (unsigned i = 0; i < 8; ++i) hash[i] += v[i];
}

struct Sha256Traits {
  using Word = uint32_t;
  static constexpr size_t kRounds = 64;
  static constexpr const uint32_t* kRound = kRound256;
  // Nested rotations give the same bits as three independent ones with
  // fewer register copies on two-operand machines.
  static Word bigSigma0(Word x) { return rotr(x ^ rotr(x ^ rotr(x, 9), 11), 2); }
  // As bigSigma0 expands to rotations by 2, 13 and 22, this expands to rotations by 6, 11 and 25,
  // the running sums of the nested amounts.
  static Word bigSigma1(Word x) { return rotr(x ^ rotr(x ^ rotr(x, 14), 5), 6); }
  // Rotations by 7 and 18, plus a plain shift by 3 that drops bits instead of wrapping them.
  static Word sigma0(Word x) { return rotr(x ^ rotr(x, 11), 7) ^ (x >> 3); }
  // Rotations by 17 and 19, plus a shift by 10.
  static Word sigma1(Word x) { return rotr(x ^ rotr(x, 2), 17) ^ (x >> 10); }
};

struct Sha512Traits {
  using Word = uint64_t;
  static constexpr size_t kRounds = 80;
  static constexpr const uint64_t* kRound = kRound512;
  // Rotations by 28, 34 and 39; bigSigma1 below expands to 14, 18 and 41.
  static Word bigSigma0(Word x) { return rotr(x ^ rotr(x ^ rotr(x, 5), 6), 28); }
  static Word bigSigma1(Word x) { return rotr(x ^ rotr(x ^ rotr(x, 23), 4), 14); }
  // Rotations by 1 and 8 with a shift by 7; sigma1 below by 19 and 61 with a shift by 6.
  static Word sigma0(Word x) { return rotr(x ^ rotr(x, 7), 1) ^ (x >> 7); }
  static Word sigma1(Word x) { return rotr(x ^ rotr(x, 42), 19) ^ (x >> 6); }
};

// Plain functions, so absorb and padFinalBlock can take them as function pointers.
void compress256(uint32_t* hash, const unsigned char* block) { compress<Sha256Traits>(hash, block); }
void compress512(uint64_t* hash, const unsigned char* block) { compress<Sha512Traits>(hash, block); }

// Buffers a partial block in `block`, compresses whole blocks straight from
// the caller's data. `used` is the number of bytes already in `block`.
template <size_t BlockSize, typename Word>
void absorb(const unsigned char* data, size_t len, size_t used, unsigned char* block, Word* hash,
            void (*compress)(Word*, const unsigned char*)) {
  if (len == 0) return;  // `data` may then be null, which memcpy must not see
  // Tops up a partly filled block first. With 64-byte blocks, used 50 and len 20 copies 14 bytes,
  // compresses and leaves 6; used 10 and len 3 just appends and returns.
  if (used != 0) {
    const size_t fill = BlockSize - used;
    if (len < fill) {
      std::memcpy(block + used, data, len);
      return;
    }
    std::memcpy(block + used, data, fill);
    compress(hash, block);
    data += fill;
    len -= fill;
  }
  // Whole blocks are compressed straight from the caller's memory; the remainder, under one block,
  // starts the buffer for the next call.
  for (; len >= BlockSize; data += BlockSize, len -= BlockSize) compress(hash, data);
  std::memcpy(block, data, len);
}

// Appends the 0x80 marker and zeros so that `lengthBytes` bytes remain for
// the big-endian bit count at the end of the final block.
template <size_t BlockSize, typename Word>
void padFinalBlock(size_t used, size_t lengthBytes, unsigned char* block, Word* hash,
                   void (*compress)(Word*, const unsigned char*)) {
  block[used++] = 0x80;
  // No room is left for the length field after the marker, so the rest is zeroed and compressed,
  // and a fresh block is padded. For SHA-256, used 55 becomes 56 and fits exactly; used 56 becomes
  // 57 and needs a second block.
  if (used > BlockSize - lengthBytes) {
    std::memset(block + used, 0, BlockSize - used);
    compress(hash, block);
    used = 0;
  }
  // Zeros only up to the length field, which the caller writes next.
  std::memset(block + used, 0, BlockSize - lengthBytes - used);
}

void finish256(unsigned char* out, unsigned words, sha256_ctx* ctx) {
  // count is in bits, so count >> 3 is bytes, and the mask, valid because the block size is a
  // power of two, keeps the bytes past the last whole block.
  const size_t used = static_cast<size_t>(ctx->count >> 3) & (SHA256_BLOCK_SIZE - 1);
  padFinalBlock<SHA256_BLOCK_SIZE>(used, 8, ctx->block, ctx->hash, compress256);
  storeBigEndian<uint64_t>(ctx->block + 56, ctx->count);
  compress256(ctx->hash, ctx->block);
  // SHA-224 writes 7 of the 8 chaining words, 28 bytes; SHA-256 writes all 8.
  for (unsigned i = 0; i < words; ++i) storeBigEndian<uint32_t>(out + 4 * i, ctx->hash[i]);
}

void finish512(unsigned char* out, unsigned words, sha512_ctx* ctx) {
  const size_t used = static_cast<size_t>(ctx->count[0] >> 3) & (SHA512_BLOCK_SIZE - 1);
  padFinalBlock<SHA512_BLOCK_SIZE>(used, 16, ctx->block, ctx->hash, compress512);
  // The 128-bit bit count fills the last 16 bytes, high word first.
  storeBigEndian<uint64_t>(ctx->block + 112, ctx->count[1]);
  storeBigEndian<uint64_t>(ctx->block + 120, ctx->count[0]);
  compress512(ctx->hash, ctx->block);
  for (unsigned i = 0; i < words; ++i) storeBigEndian<uint64_t>(out + 8 * i, ctx->hash[i]);
}

void begin256(const uint32_t* initial, sha256_ctx* ctx) {
  std::memcpy(ctx->hash, initial, sizeof ctx->hash);
  // The block needs no clearing: a zero count means none of its bytes is in use.
  ctx->count = 0;
}

void begin512(const uint64_t* initial, sha512_ctx* ctx) {
  std::memcpy(ctx->hash, initial, sizeof ctx->hash);
  ctx->count[0] = ctx->count[1] = 0;
}

}  // namespace

extern "C" {

void sha224_begin(sha256_ctx* ctx) { begin256(kInitial224, ctx); }
void sha256_begin(sha256_ctx* ctx) { begin256(kInitial256, ctx); }
void sha384_begin(sha512_ctx* ctx) { begin512(kInitial384, ctx); }
void sha512_begin(sha512_ctx* ctx) { begin512(kInitial512, ctx); }

void sha256_compile(sha256_ctx* ctx) { compress256(ctx->hash, ctx->block); }
void sha512_compile(sha512_ctx* ctx) { compress512(ctx->hash, ctx->block); }

void sha256_hash(const unsigned char* data, size_t len, sha256_ctx* ctx) {
  // The buffered byte count comes from the count before this call's length is added.
  const size_t used = static_cast<size_t>(ctx->count >> 3) & (SHA256_BLOCK_SIZE - 1);
  ctx->count += static_cast<uint64_t>(len) << 3;
  absorb<SHA256_BLOCK_SIZE>(data, len, used, ctx->block, ctx->hash, compress256);
}

void sha512_hash(const unsigned char* data, size_t len, sha512_ctx* ctx) {
  const size_t used = static_cast<size_t>(ctx->count[0] >> 3) & (SHA512_BLOCK_SIZE - 1);
  const uint64_t bitsLow = static_cast<uint64_t>(len) << 3;
  ctx->count[0] += bitsLow;
  // Carry into the high word: len >> 61 gives the bits that len << 3 pushed out, and a low sum
  // smaller than its addend means it wrapped. With len = 2^61, bitsLow is 0 and count[1] gains 1.
  ctx->count[1] += (static_cast<uint64_t>(len) >> 61) + (ctx->count[0] < bitsLow ? 1 : 0);
  absorb<SHA512_BLOCK_SIZE>(data, len, used, ctx->block, ctx->hash, compress512);
}

void sha224_end(unsigned char* out, sha256_ctx* ctx) { finish256(out, 7, ctx); }
void sha256_end(unsigned char* out, sha256_ctx* ctx) { finish256(out, 8, ctx); }
void sha384_end(unsigned char* out, sha512_ctx* ctx) { finish512(out, 6, ctx); }
void sha512_end(unsigned char* out, sha512_ctx* ctx) { finish512(out, 8, ctx); }

int sha2_begin(unsigned long size, sha2_ctx* ctx) {
  // The bit sizes and byte sizes are eight distinct values, so both spellings share each case;
  // digest_bytes is set only on success.
  switch (size) {
    case 224:
    case SHA224_DIGEST_SIZE:
      sha224_begin(&ctx->u.ctx256);
      ctx->digest_bytes = SHA224_DIGEST_SIZE;
      return 0;
    case 256:
    case SHA256_DIGEST_SIZE:
      sha256_begin(&ctx->u.ctx256);
      ctx->digest_bytes = SHA256_DIGEST_SIZE;
      return 0;
    case 384:
    case SHA384_DIGEST_SIZE:
      sha384_begin(&ctx->u.ctx512);
      ctx->digest_bytes = SHA384_DIGEST_SIZE;
      return 0;
    case 512:
    case SHA512_DIGEST_SIZE:
      sha512_begin(&ctx->u.ctx512);
      ctx->digest_bytes = SHA512_DIGEST_SIZE;
      return 0;
    default:
      return 1;
  }
}

void sha2_hash(const unsigned char* data, size_t len, sha2_ctx* ctx) {
  // Digest sizes 28 and 32 use the 32-bit context, 48 and 64 the 64-bit one.
  if (ctx->digest_bytes <= SHA256_DIGEST_SIZE)
    sha256_hash(data, len, &ctx->u.ctx256);
  else
    sha512_hash(data, len, &ctx->u.ctx512);
}

void sha2_end(unsigned char* out, sha2_ctx* ctx) {
  switch (ctx->digest_bytes) {
    case SHA224_DIGEST_SIZE: sha224_end(out, &ctx->u.ctx256); break;
    case SHA256_DIGEST_SIZE: sha256_end(out, &ctx->u.ctx256); break;
    case SHA384_DIGEST_SIZE: sha384_end(out, &ctx->u.ctx512); break;
    // Any value other than 28, 32 or 48, including 64, finishes as SHA-512.
    default: sha512_end(out, &ctx->u.ctx512); break;
  }
}

// len may be 0 with data null, since absorb returns before any memcpy; the result is then the
// digest of the empty message.
void sha256(unsigned char* out, const unsigned char* data, size_t len) {
  sha256_ctx ctx;
  sha256_begin(&ctx);
  sha256_hash(data, len, &ctx);
  sha256_end(out, &ctx);
  // The final state is the digest, which may be key material.
  explicit_bzero(&ctx, sizeof ctx);
}

}  // extern "C"
