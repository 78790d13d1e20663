// SHA-224, SHA-256, SHA-384 and SHA-512 message digests.
//
// Plain C interface so that plug-ins can link against the core executable's
// copy. All state lives in caller-owned contexts: functions are reentrant,
// and one context must be used by one thread at a time. Digests are written
// big-endian, as the standard defines them, on every host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHA224_DIGEST_SIZE 28
#define SHA256_DIGEST_SIZE 32
#define SHA384_DIGEST_SIZE 48
#define SHA512_DIGEST_SIZE 64
#define SHA256_BLOCK_SIZE 64
#define SHA512_BLOCK_SIZE 128

// Serves SHA-224 and SHA-256. `count` is the message length in bits;
// `block` holds the bytes of the block not yet processed.
typedef struct sha256_ctx {
  uint32_t hash[8];
  uint64_t count;
  unsigned char block[SHA256_BLOCK_SIZE];
} sha256_ctx;

// Serves SHA-384 and SHA-512. `count` is the 128-bit message length in
// bits, low word first.
typedef struct sha512_ctx {
  uint64_t hash[8];
  uint64_t count[2];
  unsigned char block[SHA512_BLOCK_SIZE];
} sha512_ctx;

// Any of the four digests, chosen by sha2_begin.
typedef struct sha2_ctx {
  union {
    sha256_ctx ctx256;
    sha512_ctx ctx512;
  } u;
  uint32_t digest_bytes;
} sha2_ctx;

void sha224_begin(sha256_ctx* ctx);
void sha256_begin(sha256_ctx* ctx);
void sha384_begin(sha512_ctx* ctx);
void sha512_begin(sha512_ctx* ctx);

// Adds `len` bytes; sha256_hash also serves SHA-224, sha512_hash SHA-384.
void sha256_hash(const unsigned char* data, size_t len, sha256_ctx* ctx);
void sha512_hash(const unsigned char* data, size_t len, sha512_ctx* ctx);

// Processes the one full block held in `ctx->block` into the chaining words.
// The bit count is the caller's to keep.
void sha256_compile(sha256_ctx* ctx);
void sha512_compile(sha512_ctx* ctx);

// Finish: write the digest to `out` (28, 32, 48 or 64 bytes).
void sha224_end(unsigned char* out, sha256_ctx* ctx);
void sha256_end(unsigned char* out, sha256_ctx* ctx);
void sha384_end(unsigned char* out, sha512_ctx* ctx);
void sha512_end(unsigned char* out, sha512_ctx* ctx);

// `size` is 224, 256, 384 or 512 (bits) or 28, 32, 48 or 64 (bytes).
// Returns 0, or 1 for any other size (the context is then unusable).
int sha2_begin(unsigned long size, sha2_ctx* ctx);
void sha2_hash(const unsigned char* data, size_t len, sha2_ctx* ctx);
void sha2_end(unsigned char* out, sha2_ctx* ctx);

// One-shot SHA-256 of `len` bytes into 32 bytes at `out`.
void sha256(unsigned char* out, const unsigned char* data, size_t len);

#ifdef __cplusplus
}
#endif
