/*
 * Checks the SHA-2 code against known digests and against OpenSSL across its three interfaces.
 * These are the sha2_* calls that choose a width at sha2_begin, the one-shot sha256, and the
 * per-width begin, compile and end calls. Both sides are rendered as lower-case hex through toHex,
 * so a failing check prints readable digests.
 */
#include "sha2.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_hex.h"

namespace {

using sectest::toHex;

// 56 bytes plus the 0x80 byte and the 8-byte length makes 65, which is over one 64-byte block, so
// padding spills into a second block.
constexpr char kTwoBlock256[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes plus 1 plus the 16-byte length makes 129, which is over one 128-byte block, so
// SHA-384/512 need a second block.
constexpr char kTwoBlock512[] =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmn"
    "opqrstnopqrstu";

struct DigestCase {
  unsigned bits;
  std::string message;
  const char* digest;
};

std::string digestOf(unsigned bits, const std::string& message) {
  sha2_ctx ctx;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions returning
  // void.
  EXPECT_EQ(sha2_begin(bits, &ctx), 0);
  sha2_hash(reinterpret_cast<const unsigned char*>(message.data()), message.size(), &ctx);
  // Sized for the widest digest so every width fits; only bits / 8 bytes are rendered.
  unsigned char out[SHA512_DIGEST_SIZE];
  sha2_end(out, &ctx);
  return toHex(out, bits / 8);
}

// The reference digest, from OpenSSL.
std::string referenceDigestOf(const EVP_MD* md, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // length receives the digest size, so the hex is as long as the chosen algorithm's output.
  EVP_Digest(message.data(), message.size(), out, &length, md, nullptr);
  return toHex(out, length);
}

TEST(Sha2, StandardVectors) {
  // A million bytes runs through the block function many thousands of times.
  const std::string million(1000000, 'a');
  const DigestCase cases[] = {
      {224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {224, kTwoBlock256, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {256, kTwoBlock256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {384, kTwoBlock512,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {512, kTwoBlock512,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
       "c7d329eeb6dd26545e96e55b874be909"},
      {512, million,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
       "eb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& c : cases) {
    // Prints the size rather than the message, which for the million-byte cases would be huge.
    SCOPED_TRACE(testing::Message() << "SHA-" << c.bits << " of " << c.message.size() << " bytes");
    EXPECT_EQ(digestOf(c.bits, c.message), c.digest);
  }
}

TEST(Sha2, OneShotMatchesIncremental) {
  const std::string message = kTwoBlock256;
  unsigned char out[SHA256_DIGEST_SIZE];
  sha256(out, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EXPECT_EQ(toHex(out, sizeof out), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A null pointer with length 0 must give the digest of the empty message.
  sha256(out, nullptr, 0);
  EXPECT_EQ(toHex(out, sizeof out), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha2, BeginAcceptsBitsAndBytesOnly) {
  struct SizeCase {
    unsigned long size;
    int result;
    unsigned digestBytes;
  };
  // Each width is accepted as a bit count or a byte count, e.g. 224 or 28. Other sizes, including
  // 160/20, 100 and 0, return 1.
  constexpr SizeCase kSizes[] = {{224, 0, 28}, {28, 0, 28}, {256, 0, 32}, {32, 0, 32}, {384, 0, 48},
                                 {48, 0, 48},  {512, 0, 64}, {64, 0, 64},  {100, 1, 0},  {0, 1, 0},
                                 {160, 1, 0},  {20, 1, 0}};
  for (const auto& s : kSizes) {
    SCOPED_TRACE(s.size);
    // Zero-initialised so the context holds no leftover values before sha2_begin.
    sha2_ctx ctx{};
    ASSERT_EQ(sha2_begin(s.size, &ctx), s.result);
    if (s.result == 0) {
      EXPECT_EQ(ctx.digest_bytes, s.digestBytes);
    }
  }
}

// Driving the block function by hand over one whole block gives the
// block's digest.
TEST(Sha2, CompileProcessesTheBufferedBlock) {
  // Exactly one block. Copying it in and compiling by hand bypasses the hashing call, so the byte
  // count is never updated and must be set by hand.
  const std::string message(SHA256_BLOCK_SIZE, 'q');
  sha256_ctx manual;
  sha256_begin(&manual);
  std::memcpy(manual.block, message.data(), message.size());
  sha256_compile(&manual);
  // count is in bits: 64 bytes makes 512, which sha256_end writes as the length field.
  manual.count = 8 * message.size();
  unsigned char out[SHA256_DIGEST_SIZE];
  sha256_end(out, &manual);
  EXPECT_EQ(toHex(out, sizeof out), referenceDigestOf(EVP_sha256(), message));

  const std::string longMessage(SHA512_BLOCK_SIZE, 'q');
  sha512_ctx manual512;
  sha512_begin(&manual512);
  std::memcpy(manual512.block, longMessage.data(), longMessage.size());
  sha512_compile(&manual512);
  // The low word of the bit count: 128 bytes makes 1024.
  manual512.count[0] = 8 * longMessage.size();
  unsigned char out512[SHA512_DIGEST_SIZE];
  sha512_end(out512, &manual512);
  EXPECT_EQ(toHex(out512, sizeof out512), referenceDigestOf(EVP_sha512(), longMessage));
}

}  // namespace
