// Buffer and file transformer: optional zlib compression, then optional
// AES-128-CBC encryption, inside one work buffer supplied by the user.
//
// Transformed layouts (n = bytes handed to the cipher):
//   plain                the bytes unchanged
//   compressed           one zlib stream (compress2, default level)
//   encrypted            16-byte IV block, then AES-CBC of the padded bytes
//   compressed+encrypted IV block, then AES-CBC of the padded zlib stream
// The IV block is 16 fresh random bytes passed once through AES with the key;
// it is also the CBC chaining value. Padding p = 16 - n for n <= 16, else
// 16 - n % 16 (a whole block when n is a larger multiple of 16); the zero
// style appends p zero bytes, the counted style (p raised by 16 when below 2)
// appends p - 1 zeros and then the byte p. Stored files depend on this
// format: it must never change.
//
// Only the first 16 key bytes feed the cipher, even when `mode` asks for a
// 32-byte key.
//
// The class and all its members are exported to plug-ins, so its fields and
// signatures are a binary contract. An object is not thread-safe; use one
// per thread. It owns nothing: `buffer` belongs to the user, who points it
// at a work area of `capacity` bytes before each operation. Results returned
// by the transform and load operations point into that work area and stay
// valid until the next operation on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CVarrelEncryptor {
 public:
  // 0 selects a 16-byte key; any other value a 32-byte key.
  enum EncryptionMode : int32_t { kKey16 = 0, kKey32 = 1 };

  // Error codes; 0 is success. The detail number that travels beside a code
  // is zlib's return code for -1..-13 and errno for -23 and -40.
  enum ErrorCode : int32_t {
    kCompressMemory = -1,
    kCompressBuffer = -2,
    kCompressFailed = -3,
    kDecompressMemory = -10,
    kDecompressBuffer = -11,
    kDecompressData = -12,
    kDecompressFailed = -13,
    kTransformBufferInvalid = -20,
    kTransformBufferTooSmall = -21,
    kInputInvalid = -22,
    kRandomUnavailable = -23,
    kVerifyMemory = -30,
    kVerifySizeMismatch = -31,
    kVerifyDataMismatch = -32,
    kFileCreate = -33,
    kFileWrite = -34,
    kFileLocate = -40,
    kFileOpen = -41,
    kFileSize = -42,
    kFileMemory = -43,
    kFileRead = -44,
  };

  // Empty key, Init, no work buffer, the default 16-byte key, then the flags.
  CVarrelEncryptor(bool compress, bool encrypt);
  // Wipes the key.
  ~CVarrelEncryptor();

  // Zero-padding style and a 16-byte key mode.
  void Init();

  // Resizes `key` to `size` bytes (new bytes zero) and fills bytes 0..15, and
  // for a 32-byte key also 16..31, with copies of this program's 8-byte
  // default-key constant.
  static void MakeDefaultKey(std::string& key, unsigned size);

  // Keeps the first 16 (mode 0) or 32 (other modes) bytes of `newKey`,
  // zero-extended to exactly that length.
  void SetKey(const std::string& newKey, EncryptionMode newMode);

  // Encrypts `length` bytes at `plaintext` into the encrypted layout at
  // `out`; `length` becomes the total. Padding is written after the
  // plaintext, so that area needs room for up to 17 more bytes. `out` may be
  // `plaintext` - 16 (each cipher block lands on the plain block it consumed).
  // When no random bytes can be had for the IV, nothing is written and
  // `length` becomes 0 (errno tells why).
  void Encrypt(unsigned char* plaintext, unsigned char* out, uint32_t& length);

  // Reverses Encrypt: `length` becomes the restored length and a zero byte is
  // written after it; `out` needs `length` - 15 bytes and may equal `in`.
  // Lengths below 32 or not a multiple of 16 cannot come from Encrypt and
  // are refused with kInputInvalid (length 0) before any byte is touched.
  int32_t Decrypt(const unsigned char* in, unsigned char* out, uint32_t& length);

  // compress2 at the default level into `destSize` bytes at `dest`.
  // Returns 0, or kCompressMemory, kCompressBuffer, kCompressFailed with
  // destSize 0. `zlibCode` receives zlib's own result.
  int32_t Compress(const unsigned char* source, uint32_t sourceLength, unsigned char* dest, uint32_t& destSize,
                   int& zlibCode);

  // uncompress into `destSize` bytes; bytes after the end of the stream are
  // ignored. Returns 0, or kDecompressData, kDecompressMemory,
  // kDecompressBuffer, kDecompressFailed with destSize 0.
  int32_t Decompress(const unsigned char* source, uint32_t sourceLength, unsigned char* dest, uint32_t& destSize,
                     int& zlibCode);

  // Transforms `length` bytes into `buffer`. Returns `buffer` with `length`
  // set to the transformed length, or null with `length` 0 and `error` set.
  // The work buffer must hold length + 32 + padding bytes.
  unsigned char* TransformBuffer(const unsigned char* plaintext, uint32_t& length, int32_t& error, int& zlibCode);

  // Restores `length` transformed bytes into `buffer` (capacity at least
  // `length`). Returns a pointer into `buffer` with `length` set to the
  // plaintext length, or null with `length` 0 and `error` set. For
  // compressed+encrypted input the result lies at resultOffset with
  // resultLength bytes.
  unsigned char* DetransformBuffer(const unsigned char* transformed, uint32_t& length, int32_t& error,
                                   int& zlibCode);

  // Transforms `length` bytes, proves the result restores to the same bytes
  // and only then writes it to `out` with one fwrite. `verifyFailed` is set
  // when the proof fails. The work buffer is overwritten. Returns an error
  // code (0 on success).
  int32_t SaveTransformedFile(const unsigned char* plaintext, uint32_t length, FILE* out, int& zlibCode,
                              bool& verifyFailed);

  // Reads `size` transformed bytes from `in` and restores them into the work
  // buffer. A size of 0 gives `buffer` holding an empty string.
  unsigned char* LoadTransformedFile(FILE* in, uint32_t size, uint32_t& resultLength, int32_t& error,
                                     int& zlibCode);
  // Same for the whole of a seekable stream, from its start.
  unsigned char* LoadTransformedFile(FILE* in, uint32_t& resultLength, int32_t& error, int& zlibCode);
  // Same for the file at `path`; kFileLocate carries errno in `zlibCode`.
  unsigned char* LoadTransformedFile(const char* path, uint32_t& resultLength, int32_t& error, int& zlibCode);

  // Reads `size` plaintext bytes from `in` and saves them transformed to
  // `out` as SaveTransformedFile does.
  int32_t ConvertPlaintextFile(FILE* in, FILE* out, uint32_t size, int& zlibCode, bool& verifyFailed);

  // The message of `code`, with " (err <detail>)" for the codes that carry a
  // detail, or "[<code>,<detail>]" for codes this class does not produce.
  static void ErrorText(int32_t code, int detail, std::string& message);

  unsigned char* buffer;
  uint32_t capacity;
  std::string key;
  bool zeroPadding;
  EncryptionMode mode;
  bool compress;
  bool encrypt;
  uint32_t resultOffset;
  uint32_t resultLength;

 private:
  uint32_t paddingFor(uint32_t length) const;
  unsigned char* transformFailed(int32_t code, uint32_t& length, int32_t& error) const;
  // Encrypts the `length` bytes staged 16 bytes into `buffer`.
  unsigned char* encryptWorkBuffer(uint32_t& length, int32_t& error, int& zlibCode);
};
