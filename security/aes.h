// AES block cipher (128-bit blocks; 128-, 192- and 256-bit keys).
//
// Plain C interface so that plug-ins can link against the core executable's
// copy. Contexts are owned by the caller and hold nothing but the expanded
// key, so every function is reentrant: one context may be shared by any
// number of threads once its key schedule has been built.
//
// Blocks are read and written byte by byte, so results do not depend on the
// host's byte order or on the alignment of the buffers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Up to 15 round keys of four words (AES-256) and the key size in bytes.
typedef struct aes_encrypt_ctx {
  uint32_t ks[60];
  uint32_t key_bytes;
} aes_encrypt_ctx;

// Round keys of the equivalent inverse cipher, in the order they are used.
typedef struct aes_decrypt_ctx {
  uint32_t ks[60];
  uint32_t key_bytes;
} aes_decrypt_ctx;

// Key schedules: `key` holds 16, 24 or 32 bytes. Return 0.
int aes_encrypt_key128(const unsigned char* key, aes_encrypt_ctx* ctx);
int aes_encrypt_key192(const unsigned char* key, aes_encrypt_ctx* ctx);
int aes_encrypt_key256(const unsigned char* key, aes_encrypt_ctx* ctx);
int aes_decrypt_key128(const unsigned char* key, aes_decrypt_ctx* ctx);
int aes_decrypt_key192(const unsigned char* key, aes_decrypt_ctx* ctx);
int aes_decrypt_key256(const unsigned char* key, aes_decrypt_ctx* ctx);

// One 16-byte block; `in` and `out` may be the same place. Return 0.
int aes_encrypt(const unsigned char* in, unsigned char* out, const aes_encrypt_ctx* ctx);
int aes_decrypt(const unsigned char* in, unsigned char* out, const aes_decrypt_ctx* ctx);

#ifdef __cplusplus
}
#endif
