/*
 * Drives handleCryptoRequest with crypto records whose data points at a buffer of record.length
 * bytes and whose tail word 0 holds the input length. On success the buffer is rewritten in place,
 * tail word 0 gets the new length, the flags switch between encrypt and decrypt, and 0 is
 * returned. A refusal returns a code and leaves record and buffer as they were.
 */
#include "crypto_service.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "transformer.h"

namespace {

using Bytes = std::vector<unsigned char>;
using ev::core::EventParms;

// The trailing newline belongs to the identifier, so the digest covers all four bytes.
constexpr std::string_view kMachine = "abc\n";

// A crypto request over a plug-in buffer of `capacity` bytes holding `input`.
struct Request {
  // The vector holds capacity bytes plus 16 guard bytes of 0xEE that record.length never
  // announces, so any write past the capacity shows in the comparisons.
  Request(uint32_t capacity, const std::string& input, uint32_t operation)
      : buffer(capacity + 16, 0xEE), record(ev::core::makeEvent(ev::core::kKindCrypto, operation, 0x00050000)) {
    std::memcpy(buffer.data(), input.data(), input.size());
    record.length = capacity;
    record.data = buffer.data();
    record.setTailWord(0, static_cast<uint32_t>(input.size()));
  }
  std::string output() const {
    return std::string(reinterpret_cast<const char*>(buffer.data()), record.tailWord(0));
  }
  bool unchangedSince(const Request& before) const {
    return buffer == before.buffer && std::memcmp(&record, &before.record, sizeof record) == 0;
  }

  Bytes buffer;  // `capacity` bytes, then a guard the service must not touch
  EventParms record;
};

TEST(CryptoService, EncryptsAndDecryptsInPlace) {
  Request request(40, "ten bytes!", kCryptoEncrypt);
  ASSERT_EQ(handleCryptoRequest(request.record, kMachine), 0);
  // Ten plain bytes pad to one 16-byte block, and a 16-byte IV goes before it: 16 + 16 = 32.
  EXPECT_EQ(request.record.tailWord(0), 32u);
  EXPECT_EQ(request.record.flags, kCryptoDecrypt);

  ASSERT_EQ(handleCryptoRequest(request.record, kMachine), 0);
  EXPECT_EQ(request.record.flags, kCryptoEncrypt);
  EXPECT_EQ(request.output(), "ten bytes!");
  // Everything after the 10 recovered bytes, up to the 40-byte capacity, is zeroed, so no padding
  // or cipher text is left.
  EXPECT_EQ(Bytes(request.buffer.begin() + 10, request.buffer.begin() + 40), Bytes(30, 0));
  EXPECT_EQ(Bytes(request.buffer.begin() + 40, request.buffer.end()), Bytes(16, 0xEE));
}

// OpenSSL's AES-128-CBC over an IV-first buffer, padding left in place.
Bytes referenceCbcDecrypt(const unsigned char* key16, const unsigned char* transformed, size_t length) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key16, transformed);
  // With padding off, the zeros that filled the last block come back as they are, matching the six
  // zeros expected after the ten text bytes.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(length - 16);
  int written = 0;
  EVP_DecryptUpdate(ctx, out.data(), &written, transformed + 16, static_cast<int>(out.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(CryptoService, KeyIsDigestOfMachineIdentifier) {
  Request request(32, "ten bytes!", kCryptoEncrypt | ev::core::kFlagLive);
  ASSERT_EQ(handleCryptoRequest(request.record, kMachine), 0);
  EXPECT_EQ(request.record.flags, kCryptoDecrypt);  // the whole word is replaced
  ASSERT_EQ(request.record.tailWord(0), 32u);

  // The AES key is the first half of the identifier's SHA-256 digest.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(kMachine.data(), kMachine.size(), digest, &digestLength, EVP_sha256(), nullptr);
  Bytes expected(16, 0);
  std::memcpy(expected.data(), "ten bytes!", 10);
  EXPECT_EQ(referenceCbcDecrypt(digest, request.buffer.data(), 32), expected);
}

TEST(CryptoService, EmptyIdentifierUsesDefaultKey) {
  Request request(64, "default", kCryptoEncrypt);
  ASSERT_EQ(handleCryptoRequest(request.record, ""), 0);
  CVarrelEncryptor transformer(false, true);
  Bytes work(64);
  transformer.buffer = work.data();
  transformer.capacity = 64;
  uint32_t length = request.record.tailWord(0);
  int32_t error = 0;
  int zlibCode = 0;
  // length goes in as the transformed size and comes back as the plain size, here the 7 bytes of
  // "default".
  const unsigned char* plain = transformer.DetransformBuffer(request.buffer.data(), length, error, zlibCode);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain), length), "default");
}

TEST(CryptoService, RefusalsLeaveRecordUnchanged) {
  struct Case {
    const char* what;
    uint32_t capacity;
    std::string input;
    uint32_t flags;
    uint32_t tailWord0;
    int32_t result;
  };
  // For a 10-byte input, a 20-byte buffer cannot take the 32 output bytes, so the call returns the
  // 32 it needs. A claimed input beyond the capacity, an empty decrypt or a missing buffer gives
  // -2, operation 3 gives -1, and cipher text that is not whole blocks, or is only 16 bytes, gives
  // -13.
  const Case kCases[] = {
      {"output larger than buffer", 20, "ten bytes!", kCryptoEncrypt, 10, 32},
      {"unknown operation", 64, "ten bytes!", 3, 10, -1},
      {"no buffer", 0, "", kCryptoEncrypt, 0, -2},
      {"nothing to decrypt", 64, "", kCryptoDecrypt, 0, -2},
      {"encrypt input beyond buffer", 16, "ten bytes!", kCryptoEncrypt, 17, -2},
      {"decrypt input beyond buffer", 32, std::string(32, 'x'), kCryptoDecrypt, 48, -2},
      {"cipher text not whole blocks", 64, std::string(33, 'x'), kCryptoDecrypt, 33, -13},
      {"cipher text without a block", 64, std::string(16, 'x'), kCryptoDecrypt, 16, -13},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Request request(c.capacity, c.input, c.flags);
    request.record.setTailWord(0, c.tailWord0);
    const Request before = request;
    EXPECT_EQ(handleCryptoRequest(request.record, kMachine), c.result);
    // Copying Request leaves before.record.data aimed at request's buffer, so this line only
    // undoes a change the call made to the pointer.
    request.record.data = before.record.data;  // compare contents, not addresses
    EXPECT_TRUE(request.buffer == before.buffer);
    EXPECT_EQ(std::memcmp(&request.record, &before.record, sizeof request.record), 0);
  }
}

TEST(CryptoService, NullBufferIsRefused) {
  Request request(64, "ten bytes!", kCryptoEncrypt);
  request.record.data = nullptr;
  EXPECT_EQ(handleCryptoRequest(request.record, kMachine), -2);
}

TEST(CryptoService, EmptyInputClearsBuffer) {
  Request request(24, "leftover text", kCryptoEncrypt);
  // The length is zero though the buffer still holds text, and the encrypt must still zero all 24
  // bytes of capacity.
  request.record.setTailWord(0, 0);
  ASSERT_EQ(handleCryptoRequest(request.record, kMachine), 0);
  EXPECT_EQ(request.record.tailWord(0), 0u);
  EXPECT_EQ(request.record.flags, kCryptoDecrypt);
  EXPECT_EQ(Bytes(request.buffer.begin(), request.buffer.begin() + 24), Bytes(24, 0));
}

TEST(CryptoService, EmbeddedZeroCutsPlaintext) {
  Request request(64, std::string("abc\0def", 7), kCryptoEncrypt);
  // Seven bytes go in, but after the round trip tail word 0 covers only the three before the zero.
  ASSERT_EQ(handleCryptoRequest(request.record, kMachine), 0);
  ASSERT_EQ(handleCryptoRequest(request.record, kMachine), 0);
  EXPECT_EQ(request.output(), "abc");
}

TEST(CryptoService, OversizedWorkBufferIsLengthError) {
  Request request(16, "", kCryptoEncrypt);
  // The record now claims 0xFFFFFFF0 bytes holding 0x7FFFFFF0 input bytes, far beyond the real
  // 32-byte vector. A thrown std::length_error is expected instead of a returned code.
  request.record.length = 0xFFFFFFF0u;
  request.record.setTailWord(0, 0x7FFFFFF0u);
  EXPECT_THROW(handleCryptoRequest(request.record, kMachine), std::length_error);
}

}  // namespace
