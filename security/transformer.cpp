/*
 * Turns a byte buffer into a stored form and back: optionally zlib-compressed, then optionally
 * AES-128 encrypted behind an initial-value block, each step chosen by the compress and encrypt
 * flags set at construction. Every transform writes into the object's buffer of capacity bytes, so
 * a returned pointer points into buffer and stays valid only until the next call. TransformBuffer
 * and DetransformBuffer are the core pair. SaveTransformedFile runs both to check the round trip
 * before writing, the LoadTransformedFile overloads read a whole file and detransform it, and
 * ErrorText maps the returned codes to messages.
 */
#include "transformer.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "aes.h"
#include "guid.h"
#include "wipe.h"

namespace {

// Cipher block size, and the size of the initial-value block that leads all encrypted output.
constexpr uint32_t kBlock = 16;
constexpr uint32_t kCipherKeyBytes = 16;
constexpr uint32_t kDefaultKeyPieceBytes = 8;

// The default key's constant is derived when needed rather than stored, so
// the executable never carries it as one piece of data. The volatile seed
// keeps the compiler from folding the derivation into a literal.
std::array<unsigned char, kDefaultKeyPieceBytes> defaultKeyPiece() {
  volatile uint32_t seed = 0x2F6B1D93u;
  uint32_t state = seed;
  std::array<unsigned char, kDefaultKeyPieceBytes> piece{};
  for (auto& byte : piece) {
    state = state * 1103515245u + 12345u;
    // Each byte keeps bits 23 to 30 of the state after one linear congruential step.
    byte = static_cast<unsigned char>(state >> 23);
  }
  return piece;
}

// The cipher always takes 16 key bytes; a key shortened by hand through the
// public field is zero-extended rather than read past its end.
std::array<unsigned char, kCipherKeyBytes> cipherKey(const std::string& key) {
  std::array<unsigned char, kCipherKeyBytes> bytes{};
  // Shorter keys are zero-extended; bytes past the sixteenth are not copied.
  std::memcpy(bytes.data(), key.data(), std::min<size_t>(key.size(), bytes.size()));
  return bytes;
}

// Expands the cipher key into `schedule`; the key bytes copied on the way
// are wiped.
template <class Schedule>
void expandCipherKey(const std::string& key, Schedule* schedule,
                     int (*expand)(const unsigned char*, Schedule*)) {
  auto bytes = cipherKey(key);
  expand(bytes.data(), schedule);
  // explicit_bzero is not dropped by the optimiser even though bytes is dead afterwards.
  explicit_bzero(bytes.data(), bytes.size());
}

void xorBlock(unsigned char* target, const unsigned char* a, const unsigned char* b) {
  for (uint32_t i = 0; i < kBlock; ++i) target[i] = a[i] ^ b[i];
}

// Where the plaintext ends inside `m` decrypted bytes: counted padding when
// the last byte is a plausible count behind a zero, else the first zero.
uint32_t restoredLength(const unsigned char* plain, uint32_t m) {
  // The bytes are read as signed, so a last byte of 128 or more is negative and never taken as a
  // count. Decrypt always passes m of at least 16.
  const auto a = static_cast<signed char>(plain[m - 2]);
  const auto b = static_cast<signed char>(plain[m - 1]);
  // Zero padding: for "abc" followed by 13 zeros, b is 0, so the first zero, at index 3, gives
  // length 3. A plaintext holding a zero byte is cut there as well.
  if (a != 0 || b == 0) {
    const void* zero = std::memchr(plain, 0, m);
    return zero ? static_cast<uint32_t>(static_cast<const unsigned char*>(zero) - plain) : m;
  }
  // Counted padding: 20 bytes padded to 32 end in 11 zeros and the count 12, so a is 0, b is 12
  // and 32 - 12 = 20. A count not below m keeps all m bytes.
  if (b > 0 && static_cast<uint32_t>(b) < m) return m - static_cast<uint32_t>(b);
  return m;
}

using HeapBlock = std::unique_ptr<unsigned char, decltype(&std::free)>;

// malloc rather than new, so failure gives null, which callers turn into an error code.
HeapBlock allocateBlock(size_t bytes) {
  return HeapBlock(static_cast<unsigned char*>(std::malloc(bytes)), &std::free);
}

struct ErrorMessage {
  int32_t code;
  const char* text;
  // When true, ErrorText appends the detail number, a zlib code or errno.
  bool withDetail;
};

// Searched in order by code in ErrorText; a code not listed prints as bare numbers.
constexpr ErrorMessage kMessages[] = {
    {CVarrelEncryptor::kCompressMemory, "memory error in compression", false},
    {CVarrelEncryptor::kCompressBuffer, "invalid compression buffer", false},
    {CVarrelEncryptor::kCompressFailed, "compression failed", true},
    {CVarrelEncryptor::kDecompressMemory, "memory error in decompression", false},
    {CVarrelEncryptor::kDecompressBuffer, "invalid decompression buffer", false},
    {CVarrelEncryptor::kDecompressData, "decompressing an invalid compressed image", false},
    {CVarrelEncryptor::kDecompressFailed, "decompression failed", true},
    {CVarrelEncryptor::kTransformBufferInvalid, "transform buffer invalid for operation", false},
    {CVarrelEncryptor::kTransformBufferTooSmall, "transform buffer too small for operation", false},
    {CVarrelEncryptor::kInputInvalid, "input buffer invalid for operation", false},
    {CVarrelEncryptor::kRandomUnavailable, "no random bytes for the initial value", true},
    {CVarrelEncryptor::kVerifyMemory, "memory error in verifying saving transformed file", false},
    {CVarrelEncryptor::kVerifySizeMismatch, "size mismatch in verifying saving transformed file", false},
    {CVarrelEncryptor::kVerifyDataMismatch, "data mismatch in verifying saving transformed file", false},
    {CVarrelEncryptor::kFileCreate, "failed to create file when saving transformed file", false},
    {CVarrelEncryptor::kFileWrite, "failed to write file when saving transformed file", false},
    {CVarrelEncryptor::kFileLocate, "failed to locate file", true},
    {CVarrelEncryptor::kFileOpen, "failed to open file for reading", false},
    {CVarrelEncryptor::kFileSize, "failed to determine size of file to read", false},
    {CVarrelEncryptor::kFileMemory, "failed to allocate memory for reading file", false},
    {CVarrelEncryptor::kFileRead, "failed to read file", false},
};

}  // namespace

CVarrelEncryptor::CVarrelEncryptor(bool compressData, bool encryptData)
    : buffer(nullptr),
      capacity(0),
      zeroPadding(true),
      mode(kKey16),
      compress(compressData),
      encrypt(encryptData),
      resultOffset(0),
      resultLength(0) {
  Init();
  // The key starts as the 16-byte default, so the object can encrypt before SetKey is called.
  MakeDefaultKey(key, 16);
}

// Clears the key text before the string releases its memory.
CVarrelEncryptor::~CVarrelEncryptor() { wipe(key); }

void CVarrelEncryptor::Init() {
  zeroPadding = true;
  mode = kKey16;
}

void CVarrelEncryptor::MakeDefaultKey(std::string& key, unsigned size) {
  key.assign(size, '\0');
  const auto piece = defaultKeyPiece();
  // Sizes of 32 or more fill 32 bytes, smaller sizes at most 16; the rest stays zero. Size 16
  // holds the 8-byte piece twice, size 20 adds 4 zeros, size 8 holds it once.
  const size_t filled = std::min<size_t>(size, size >= 32 ? 32 : 16);
  for (size_t i = 0; i < filled; ++i) key[i] = static_cast<char>(piece[i % piece.size()]);
}

void CVarrelEncryptor::SetKey(const std::string& newKey, EncryptionMode newMode) {
  // Any mode other than kKey16 keeps 32 bytes; a shorter newKey is zero-filled and a longer one
  // cut.
  const size_t length = newMode != kKey16 ? 32 : 16;
  // assign may move the text to a new block and free the old one unwiped.
  wipe(key);
  key.assign(newKey, 0, std::min(length, newKey.size()));
  key.resize(length, '\0');
  mode = newMode;
}

uint32_t CVarrelEncryptor::paddingFor(uint32_t length) const {
  // Above one block, the length is brought to a multiple of 16: 20 gets 12 bytes, 5 gets 11.
  uint32_t padding = length <= kBlock ? kBlock - length : kBlock - length % kBlock;
  // Counted padding needs a zero byte and the count byte, so a padding of 1 becomes 17: length 31
  // then pads to 48.
  if (!zeroPadding && padding < 2) padding += kBlock;
  return padding;
}

void CVarrelEncryptor::Encrypt(unsigned char* plaintext, unsigned char* out, uint32_t& length) {
  unsigned char iv[kBlock];
  // On failure, length 0 is the only sign; encryptWorkBuffer checks for it.
  if (GenerateIV16(reinterpret_cast<char*>(iv)) != 0) {
    length = 0;
    return;
  }
  const uint32_t padding = paddingFor(length);
  // plaintext must have room for padding bytes after length; the count byte, when used, goes last.
  std::memset(plaintext + length, 0, padding);
  if (!zeroPadding) plaintext[length + padding - 1] = static_cast<unsigned char>(padding);
  const uint32_t padded = length + padding;

  aes_encrypt_ctx ctx;
  WipedOnExit wipeSchedule(ctx);
  expandCipherKey(key, &ctx, &aes_encrypt_key128);
  // The first stored block is the encrypted initial value; it then serves as the previous cipher
  // block for the first data block, so Decrypt reads it as it is and never decrypts it.
  aes_encrypt(iv, out, &ctx);

  // Each plain block is read before its cipher block is stored, which is
  // what makes the in-place layout (out == plaintext - 16) safe.
  for (uint32_t at = 0; at < padded; at += kBlock) {
    unsigned char mixed[kBlock];
    xorBlock(mixed, plaintext + at, out + at);
    aes_encrypt(mixed, out + kBlock + at, &ctx);
  }
  // One initial-value block plus the padded text: 20 plain bytes with zero padding become 16 + 32
  // = 48.
  length = kBlock + padded;
}

int32_t CVarrelEncryptor::Decrypt(const unsigned char* in, unsigned char* out, uint32_t& length) {
  const uint32_t total = length;
  // Needs the initial-value block plus at least one data block, all in whole blocks.
  if (total < 2 * kBlock || total % kBlock != 0) {
    length = 0;
    return kInputInvalid;
  }
  aes_decrypt_ctx ctx;
  WipedOnExit wipeSchedule(ctx);
  expandCipherKey(key, &ctx, &aes_decrypt_key128);
  for (uint32_t at = kBlock; at < total; at += kBlock) {
    unsigned char decrypted[kBlock];
    aes_decrypt(in + at, decrypted, &ctx);
    // Each plain block is the decrypted block XORed with the cipher block before it, and lands one
    // block earlier than its cipher block.
    xorBlock(out + at - kBlock, decrypted, in + at - kBlock);
  }
  const uint32_t m = total - kBlock;
  length = restoredLength(out, m);
  // out must hold m + 1 bytes, as the text is NUL-terminated at its restored length, which can
  // equal m.
  out[length] = 0;
  return 0;
}

int32_t CVarrelEncryptor::Compress(const unsigned char* source, uint32_t sourceLength, unsigned char* dest,
                                   uint32_t& destSize, int& zlibCode) {
  // destSize is the room in dest on entry and the stream size on success, 0 on failure; zlibCode
  // keeps zlib's own code for the message detail.
  uLongf produced = destSize;
  zlibCode = compress2(dest, &produced, source, sourceLength, Z_DEFAULT_COMPRESSION);
  if (zlibCode == Z_OK) {
    destSize = static_cast<uint32_t>(produced);
    return 0;
  }
  destSize = 0;
  if (zlibCode == Z_MEM_ERROR) return kCompressMemory;
  if (zlibCode == Z_BUF_ERROR) return kCompressBuffer;
  return kCompressFailed;
}

int32_t CVarrelEncryptor::Decompress(const unsigned char* source, uint32_t sourceLength, unsigned char* dest,
                                     uint32_t& destSize, int& zlibCode) {
  uLongf produced = destSize;
  zlibCode = uncompress(dest, &produced, source, sourceLength);
  if (zlibCode == Z_OK) {
    destSize = static_cast<uint32_t>(produced);
    return 0;
  }
  destSize = 0;
  // From uncompress, Z_BUF_ERROR means the output did not fit in destSize bytes or the input ended
  // early.
  if (zlibCode == Z_DATA_ERROR) return kDecompressData;
  if (zlibCode == Z_MEM_ERROR) return kDecompressMemory;
  if (zlibCode == Z_BUF_ERROR) return kDecompressBuffer;
  return kDecompressFailed;
}

// Lets each failure path set error, zero length and return null in one statement.
unsigned char* CVarrelEncryptor::transformFailed(int32_t code, uint32_t& length, int32_t& error) const {
  error = code;
  length = 0;
  return nullptr;
}

unsigned char* CVarrelEncryptor::TransformBuffer(const unsigned char* plaintext, uint32_t& length, int32_t& error,
                                                 int& zlibCode) {
  error = 0;
  zlibCode = Z_OK;
  if (buffer == nullptr || capacity == 0) return transformFailed(kTransformBufferInvalid, length, error);
  if (plaintext == nullptr || length == 0) return transformFailed(kInputInvalid, length, error);
  const uint32_t n = length;
  // Sized for the encrypting path, which needs the initial-value block, the padded text and one
  // more block, and applied to all four flag combinations: 20 bytes need 20 + 32 + 12 = 64.
  if (capacity < uint64_t{n} + 2 * kBlock + paddingFor(n))
    return transformFailed(kTransformBufferTooSmall, length, error);

  if (!compress) {
    if (!encrypt) {
      // memmove because plaintext may already lie inside buffer.
      std::memmove(buffer, plaintext, n);
      return buffer;
    }
    // Starting one block in lets Encrypt work in place and put the initial-value block in front.
    std::memmove(buffer + kBlock, plaintext, n);
    return encryptWorkBuffer(length, error, zlibCode);
  }
  if (!encrypt) {
    uint32_t produced = capacity;
    if (const int32_t code = Compress(plaintext, n, buffer, produced, zlibCode)) {
      return transformFailed(code, length, error);
    }
    length = produced;
    return buffer;
  }
  // Compressed straight to buffer + 16, leaving the first block for the initial value.
  uint32_t produced = capacity - kBlock;
  if (const int32_t code = Compress(plaintext, n, buffer + kBlock, produced, zlibCode))
    return transformFailed(code, length, error);
  // The capacity check above used the plaintext length; a stream that grew
  // in compression may leave no room for its padding.
  if (capacity < uint64_t{produced} + kBlock + paddingFor(produced))
    return transformFailed(kTransformBufferTooSmall, length, error);
  length = produced;
  return encryptWorkBuffer(length, error, zlibCode);
}

unsigned char* CVarrelEncryptor::encryptWorkBuffer(uint32_t& length, int32_t& error, int& zlibCode) {
  // Encrypts the length bytes at buffer + 16 in place; the result starts at buffer with its new
  // length.
  Encrypt(buffer + kBlock, buffer, length);
  if (length != 0) return buffer;
  // errno after the initial-value failure becomes the detail ErrorText prints for
  // kRandomUnavailable.
  zlibCode = errno;
  return transformFailed(kRandomUnavailable, length, error);
}

unsigned char* CVarrelEncryptor::DetransformBuffer(const unsigned char* transformed, uint32_t& length,
                                                   int32_t& error, int& zlibCode) {
  error = 0;
  zlibCode = Z_OK;
  if (buffer == nullptr || capacity == 0) return transformFailed(kTransformBufferInvalid, length, error);
  if (transformed == nullptr || length == 0) return transformFailed(kInputInvalid, length, error);
  const uint32_t n = length;
  // Decrypting never grows data, so n bytes of capacity cover the paths without compression;
  // inflation is bounded by the room passed to Decompress.
  if (capacity < n) return transformFailed(kTransformBufferTooSmall, length, error);

  if (!compress) {
    if (!encrypt) {
      std::memmove(buffer, transformed, n);
      return buffer;
    }
    // Decrypt sets length to the restored text size.
    if (const int32_t code = Decrypt(transformed, buffer, length)) return transformFailed(code, length, error);
    return buffer;
  }
  if (!encrypt) {
    uint32_t produced = capacity;
    if (const int32_t code = Decompress(transformed, n, buffer, produced, zlibCode))
      return transformFailed(code, length, error);
    length = produced;
    return buffer;
  }
  uint32_t decrypted = n;
  if (const int32_t code = Decrypt(transformed, buffer, decrypted)) return transformFailed(code, length, error);
  // The zlib stream carries its own end, so the zero-padding cut of Decrypt
  // is ignored and the stream is inflated from all decrypted bytes.
  resultOffset = n;
  // The inflated text goes after the n bytes used for decrypting, so buffer + n is returned and
  // resultOffset and resultLength record where it lies.
  uint32_t produced = capacity - n;
  if (const int32_t code = Decompress(buffer, n, buffer + n, produced, zlibCode))
    return transformFailed(code, length, error);
  resultLength = produced;
  length = produced;
  return buffer + n;
}

int32_t CVarrelEncryptor::SaveTransformedFile(const unsigned char* plaintext, uint32_t length, FILE* out,
                                              int& zlibCode, bool& verifyFailed) {
  verifyFailed = false;
  uint32_t transformedLength = length;
  int32_t error = 0;
  // The transformed bytes live in buffer, which DetransformBuffer below overwrites.
  const unsigned char* transformed = TransformBuffer(plaintext, transformedLength, error, zlibCode);
  if (transformed == nullptr) return error;

  // The copy is both the input to the check and what is written, since buffer no longer holds the
  // transformed bytes once they are detransformed.
  HeapBlock copy = allocateBlock(transformedLength);
  if (!copy) {
    verifyFailed = true;
    return kVerifyMemory;
  }
  std::memcpy(copy.get(), transformed, transformedLength);

  uint32_t restoredLength = transformedLength;
  const unsigned char* restored = DetransformBuffer(copy.get(), restoredLength, error, zlibCode);
  if (restored == nullptr) {
    verifyFailed = true;
    return error;
  }
  // Zero padding without compression cuts the text at its first zero byte, so input such as
  // "ab\0c" stops here with kVerifySizeMismatch.
  if (restoredLength != length) {
    verifyFailed = true;
    return kVerifySizeMismatch;
  }
  if (std::memcmp(restored, plaintext, length) != 0) {
    verifyFailed = true;
    return kVerifyDataMismatch;
  }

  // A file is written only after the round trip matched; a null out is reported only at this
  // point.
  if (out == nullptr) return kFileCreate;
  if (std::fwrite(copy.get(), 1, transformedLength, out) != transformedLength) return kFileWrite;
  return 0;
}

unsigned char* CVarrelEncryptor::LoadTransformedFile(FILE* in, uint32_t size, uint32_t& resultLength,
                                                     int32_t& error, int& zlibCode) {
  error = 0;
  zlibCode = Z_OK;
  resultLength = 0;
  if (in == nullptr) {
    error = kFileRead;
    return nullptr;
  }
  // An empty file gives buffer holding an empty string with resultLength 0, or null when no buffer
  // is set.
  if (size == 0) {
    if (buffer != nullptr && capacity > 0) buffer[0] = 0;
    return buffer;
  }
  // The result lives in buffer, so this temporary block is freed on return whatever happens.
  HeapBlock block = allocateBlock(size);
  if (!block) {
    error = kFileMemory;
    return nullptr;
  }
  // A short read, whether end of file or an error, is reported as kFileRead.
  if (std::fread(block.get(), 1, size, in) != size) {
    error = kFileRead;
    return nullptr;
  }
  uint32_t length = size;
  unsigned char* restored = DetransformBuffer(block.get(), length, error, zlibCode);
  if (restored != nullptr) resultLength = length;
  return restored;
}

unsigned char* CVarrelEncryptor::LoadTransformedFile(FILE* in, uint32_t& resultLength, int32_t& error,
                                                     int& zlibCode) {
  if (in == nullptr) return LoadTransformedFile(in, 0, resultLength, error, zlibCode);
  off_t size = -1;
  // The size comes from seeking to the end; sizes above UINT32_MAX are refused, as all lengths
  // here are 32-bit, and the stream is rewound before reading.
  if (fseeko(in, 0, SEEK_END) == 0) size = ftello(in);
  if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX || fseeko(in, 0, SEEK_SET) != 0) {
    resultLength = 0;
    error = kFileSize;
    zlibCode = Z_OK;
    return nullptr;
  }
  return LoadTransformedFile(in, static_cast<uint32_t>(size), resultLength, error, zlibCode);
}

unsigned char* CVarrelEncryptor::LoadTransformedFile(const char* path, uint32_t& resultLength, int32_t& error,
                                                     int& zlibCode) {
  resultLength = 0;
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0) {
    error = kFileLocate;
    // The stat errno is kept as the detail printed with kFileLocate.
    zlibCode = path == nullptr ? EINVAL : errno;
    return nullptr;
  }
  // "e": the descriptor must not leak into programs that plug-ins start.
  FILE* in = std::fopen(path, "rbe");
  if (in == nullptr) {
    error = kFileOpen;
    zlibCode = Z_OK;
    return nullptr;
  }
  // The stream is closed whatever the outcome; the result is held in buffer, not in the file.
  unsigned char* restored = LoadTransformedFile(in, resultLength, error, zlibCode);
  std::fclose(in);
  return restored;
}

int32_t CVarrelEncryptor::ConvertPlaintextFile(FILE* in, FILE* out, uint32_t size, int& zlibCode,
                                               bool& verifyFailed) {
  verifyFailed = false;
  zlibCode = Z_OK;
  if (in == nullptr || out == nullptr) return kFileOpen;
  // Size 0 reads nothing and then fails in TransformBuffer with kInputInvalid.
  std::vector<unsigned char> plaintext(size);
  // A short read returns kFileRead before anything is transformed or written.
  if (std::fread(plaintext.data(), 1, size, in) != size) return kFileRead;
  return SaveTransformedFile(plaintext.data(), size, out, zlibCode, verifyFailed);
}

void CVarrelEncryptor::ErrorText(int32_t code, int detail, std::string& message) {
  const auto* entry = std::find_if(std::begin(kMessages), std::end(kMessages),
                                   [code](const ErrorMessage& m) { return m.code == code; });
  // Unknown codes print as "[code,detail]" in decimal.
  if (entry == std::end(kMessages)) {
    message = "[" + std::to_string(code) + "," + std::to_string(detail) + "]";
    return;
  }
  message = entry->text;
  // Listed codes with withDetail set append the detail as " (err N)".
  if (entry->withDetail) message += " (err " + std::to_string(detail) + ")";
}
