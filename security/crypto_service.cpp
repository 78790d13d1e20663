/*
 * Serves plug-ins' encrypt and decrypt requests in place. handleCryptoRequest checks the record,
 * builds a transformer keyed from the machine id, lends it a zero-filled work buffer sized from
 * the input, and passes the record to encryptRecord or decryptRecord. On success, both copy the
 * result into the plug-in's buffer, set tail word 0 to its length and switch the flags to the
 * opposite operation.
 */
#include "crypto_service.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sha2.h"
#include "transformer.h"
#include "wipe.h"

namespace {

constexpr uint32_t kOperationBits = 0x00FFFFFF;
constexpr int32_t kNoBuffer = -2;
constexpr uint64_t kWorkSlack = 48;

// Zero-filled scratch space for one request, wiped before it is freed: after
// a decryption it holds plaintext.
class WorkBuffer {
 public:
  explicit WorkBuffer(uint32_t inputBytes) : bytes_(checkedSize(inputBytes)) {}
  // explicit_bzero is a call the compiler may not drop as a dead store.
  ~WorkBuffer() { explicit_bzero(bytes_.data(), bytes_.size()); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;

  void lendTo(CVarrelEncryptor& transformer) {
    transformer.buffer = bytes_.data();
    transformer.capacity = static_cast<uint32_t>(bytes_.size());
  }

 private:
  static size_t checkedSize(uint32_t inputBytes) {
    // The sum is taken in 64 bits, so no input wraps: 2147483599 input bytes give exactly
    // INT32_MAX and pass, one more throws.
    const uint64_t size = inputBytes + kWorkSlack;
    if (size > INT32_MAX) throw std::length_error("cannot create std::vector larger than max_size()");
    return static_cast<size_t>(size);
  }

  std::vector<unsigned char> bytes_;
};

void installMachineKey(CVarrelEncryptor& transformer, std::string_view machineId) {
  if (machineId.empty()) return;
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256(digest, reinterpret_cast<const unsigned char*>(machineId.data()), machineId.size());
  std::string key(reinterpret_cast<const char*>(digest), sizeof digest);
  // Each copy of the derived key is wiped once it is no longer needed: the digest after it is
  // copied, the string after SetKey.
  explicit_bzero(digest, sizeof digest);
  transformer.SetKey(key, CVarrelEncryptor::kKey32);
  wipe(key);
}

int32_t encryptRecord(ev::core::EventParms& event, CVarrelEncryptor& transformer) {
  auto* data = static_cast<unsigned char*>(event.data);
  uint32_t length = event.tailWord(0);
  int32_t error = 0;
  int zlibCode = 0;
  const unsigned char* transformed = transformer.TransformBuffer(data, length, error, zlibCode);
  if (error == CVarrelEncryptor::kRandomUnavailable) return error;
  // For example, a 60-byte result for a 40-byte buffer returns 60 with data and tail word 0
  // untouched, so the plug-in can send a larger buffer.
  if (length > event.length) return static_cast<int32_t>(length);
  // Any other failed transform (only an empty input fails here) leaves an empty,
  // cleared buffer rather than stale plaintext marked as encrypted.
  if (transformed == nullptr)
    std::memset(data, 0, event.length);
  else
    std::memcpy(data, transformed, length);
  event.setTailWord(0, length);
  event.flags = kCryptoDecrypt;
  return 0;
}

int32_t decryptRecord(ev::core::EventParms& event, CVarrelEncryptor& transformer) {
  auto* data = static_cast<unsigned char*>(event.data);
  uint32_t length = event.tailWord(0);
  int32_t error = 0;
  int zlibCode = 0;
  const unsigned char* plain = transformer.DetransformBuffer(data, length, error, zlibCode);
  if (plain == nullptr || length == 0) return -13;
  // The restored text is always shorter than the input, which fits `data`.
  std::memcpy(data, plain, length);
  // Zeroing the rest of the buffer leaves none of the ciphertext behind the restored text.
  std::memset(data + length, 0, event.length - length);
  event.setTailWord(0, length);
  event.flags = kCryptoEncrypt;
  return 0;
}

}  // namespace

int32_t handleCryptoRequest(ev::core::EventParms& event, std::string_view machineId) {
  if (event.length == 0 || event.data == nullptr) return kNoBuffer;
  const uint32_t operation = event.flags & kOperationBits;
  // The masked value must equal one operation exactly: 0x402, with both bits set, gets -1.
  if (operation != kCryptoEncrypt && operation != kCryptoDecrypt) return -1;
  const uint32_t inputBytes = event.tailWord(0);
  if (operation == kCryptoDecrypt && inputBytes == 0) return kNoBuffer;
  // The input must lie inside the plug-in's buffer; nothing is read past it.
  if (inputBytes > event.length) return kNoBuffer;

  CVarrelEncryptor transformer(false, true);
  installMachineKey(transformer, machineId);
  WorkBuffer work(inputBytes);
  work.lendTo(transformer);
  return operation == kCryptoEncrypt ? encryptRecord(event, transformer) : decryptRecord(event, transformer);
}
