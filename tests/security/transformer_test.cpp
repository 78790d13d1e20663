/*
 * Tests CVarrelEncryptor's in-memory TransformBuffer and DetransformBuffer for each
 * compress/encrypt layout and both padding styles. The checks cover exact output lengths, the
 * least capacity accepted, and round trips. Workbench lends the transformer a work buffer followed
 * by guard bytes, so any write past capacity shows up in guardIntact. Other tests tie the
 * encrypted form to AES-128-CBC behind a 16-byte IV and the compressed form to a plain zlib
 * stream. They also cover the key rules of SetKey and MakeDefaultKey, rejected input lengths, and
 * ErrorText's messages.
 */
#include "transformer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Combo {
  bool compress;
  bool encrypt;
  const char* name;
};
constexpr Combo kCombos[] = {{false, false, "plain"},
                             {true, false, "compressed"},
                             {false, true, "encrypted"},
                             {true, true, "compressed+encrypted"}};

// Encrypted lengths for each plaintext length in both padding styles: they
// show the padding rule, including the whole extra block after a multiple of
// 16 above 16 bytes and the counted style's minimum of two padding bytes.
struct LengthCase {
  uint32_t plain;
  uint32_t encryptedZero;
  uint32_t encryptedCounted;
};
// Counted style at 15 bytes: the single byte to the block edge is below the two-byte minimum, so
// 17 are added, giving 32 bytes of blocks plus the 16-byte IV, which is 48. Zero style adds 1
// byte, giving 16 + 16 = 32. At 1,000 bytes both styles add 8, giving 1008 + 16 = 1024.
constexpr LengthCase kLengths[] = {{1, 32, 32},   {15, 32, 48},  {16, 32, 48},  {17, 48, 48},
                                   {31, 48, 64},  {32, 64, 64},  {33, 64, 64},  {1000, 1024, 1024}};

// A repeating 14-character phrase, so the text compresses well.
Bytes textOf(size_t n) {
  Bytes text(n);
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<unsigned char>("dvr event log "[i % 14]);
  return text;
}

// compressBound gives zlib's worst-case size; the vector is then cut to the size actually written.
Bytes referenceCompress(const Bytes& plain) {
  uLongf size = compressBound(plain.size());
  Bytes out(size);
  compress2(out.data(), &size, plain.data(), plain.size(), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

// A transformer with its own work buffer, followed by guard bytes that must
// never change.
struct Workbench {
  static constexpr size_t kGuard = 64;

  Workbench(bool compress, bool encrypt, uint32_t capacity)
      : transformer(compress, encrypt), storage(capacity + kGuard, 0xA5) {
    transformer.buffer = storage.data();
    transformer.capacity = capacity;
  }
  bool guardIntact() const {
    // Checks from the end of the lent capacity to the end of the storage.
    for (size_t i = transformer.capacity; i < storage.size(); ++i)
      if (storage[i] != 0xA5) return false;
    return true;
  }
  Bytes transform(const Bytes& plain, int32_t& error) {
    uint32_t length = static_cast<uint32_t>(plain.size());
    int zlibCode = 0;
    const unsigned char* out = transformer.TransformBuffer(plain.data(), length, error, zlibCode);
    // length is in/out: it comes back as the result size, and a null result yields an empty
    // vector.
    return out ? Bytes(out, out + length) : Bytes();
  }
  Bytes detransform(const Bytes& transformed, int32_t& error) {
    uint32_t length = static_cast<uint32_t>(transformed.size());
    int zlibCode = 0;
    const unsigned char* out = transformer.DetransformBuffer(transformed.data(), length, error, zlibCode);
    return out ? Bytes(out, out + length) : Bytes();
  }

  CVarrelEncryptor transformer;
  Bytes storage;
};

// Restores `transformed` with room for the transformed bytes and a
// plaintext of up to `plainBytes`.
Bytes roundTrip(const Combo& combo, bool zeroPadding, const Bytes& transformed, size_t plainBytes) {
  // With compression and encryption, the restored text is placed after the transformed bytes in
  // the buffer, so room for both plus 16 is given.
  Workbench back(combo.compress, combo.encrypt, static_cast<uint32_t>(transformed.size() + plainBytes + 16));
  back.transformer.zeroPadding = zeroPadding;
  int32_t error = 1;
  Bytes restored = back.detransform(transformed, error);
  EXPECT_EQ(error, 0);
  return restored;
}

TEST(Transformer, LengthsCapacityAndRoundTripForEveryLayout) {
  for (const auto& combo : kCombos) {
    for (bool zeroPadding : {true, false}) {
      for (const auto& c : kLengths) {
        SCOPED_TRACE(testing::Message() << combo.name << (zeroPadding ? ", zero" : ", counted") << " padding, "
                                        << c.plain << " bytes");
        const Bytes plain = textOf(c.plain);
        const uint32_t encrypted = zeroPadding ? c.encryptedZero : c.encryptedCounted;
        // E.g. 1,000 bytes encrypt to 1024, so the exact capacity is 1040 = 1000 + 32 + 8.
        const uint32_t exactCapacity = encrypted + 16;  // n + 32 + padding

        // One byte less must be refused with the same code in every layout, including those that
        // do not encrypt.
        Workbench tight(combo.compress, combo.encrypt, exactCapacity - 1);
        tight.transformer.zeroPadding = zeroPadding;
        int32_t error = 0;
        EXPECT_TRUE(tight.transform(plain, error).empty());
        EXPECT_EQ(error, CVarrelEncryptor::kTransformBufferTooSmall);

        Workbench bench(combo.compress, combo.encrypt, exactCapacity);
        bench.transformer.zeroPadding = zeroPadding;
        const Bytes out = bench.transform(plain, error);
        ASSERT_EQ(error, 0);
        EXPECT_TRUE(bench.guardIntact());
        // referenceCompress uses zlib's default level, so compressed-only output must match its
        // size exactly.
        const size_t compressed = referenceCompress(plain).size();
        if (!combo.compress && !combo.encrypt) {
          EXPECT_EQ(out, plain);
        } else if (!combo.encrypt) {
          EXPECT_EQ(out.size(), compressed);
        } else if (!combo.compress) {
          EXPECT_EQ(out.size(), encrypted);
        } else {
          // Both steps together give whole blocks, between the IV plus the stream (plus the
          // counted style's two-byte minimum) and the IV plus the stream plus 17.
          EXPECT_EQ(out.size() % 16, 0u);
          EXPECT_GE(out.size(), 16 + compressed + (zeroPadding ? 0 : 2));
          EXPECT_LE(out.size(), 16 + compressed + 17);
        }
        EXPECT_EQ(roundTrip(combo, zeroPadding, out, plain.size()), plain);
      }
    }
  }
}

TEST(Transformer, RefusesMissingBuffersAndInput) {
  const Bytes plain = textOf(8);
  struct Case {
    bool withBuffer;
    uint32_t capacity;
    bool withInput;
    uint32_t length;
    int32_t error;
  };
  // Null buffer or zero capacity gives kTransformBufferInvalid; null input or zero length gives
  // kInputInvalid. Each case has one fault, and both directions must also zero length.
  constexpr Case kCases[] = {
      {false, 100, true, 8, CVarrelEncryptor::kTransformBufferInvalid},
      {true, 0, true, 8, CVarrelEncryptor::kTransformBufferInvalid},
      {true, 100, false, 8, CVarrelEncryptor::kInputInvalid},
      {true, 100, true, 0, CVarrelEncryptor::kInputInvalid},
  };
  for (const auto& combo : kCombos) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(testing::Message() << combo.name << ", expecting " << c.error);
      Workbench bench(combo.compress, combo.encrypt, 100);
      // Overridden after construction, so a capacity of 0 can be tested with a real buffer.
      bench.transformer.capacity = c.capacity;
      if (!c.withBuffer) bench.transformer.buffer = nullptr;
      const unsigned char* input = c.withInput ? plain.data() : nullptr;
      int32_t error = 0;
      int zlibCode = 0;
      uint32_t length = c.length;
      EXPECT_EQ(bench.transformer.TransformBuffer(input, length, error, zlibCode), nullptr);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(length, 0u);
      length = c.length;
      EXPECT_EQ(bench.transformer.DetransformBuffer(input, length, error, zlibCode), nullptr);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(length, 0u);
    }
  }
}

// Encrypted input that is not a whole number of blocks, or has no block
// after the IV, cannot come from Encrypt; reading it as such would run past
// the input or the work buffer.
TEST(Transformer, MalformedCipherLengthsAreRefusedUntouched) {
  // Each length is either not a multiple of 16 or exactly 16, which is an IV with no block after
  // it.
  constexpr uint32_t kBadLengths[] = {1, 15, 16, 17, 31, 33, 47, 1001};
  const Bytes input(2048, 0x3C);
  for (bool compress : {false, true}) {
    for (uint32_t n : kBadLengths) {
      SCOPED_TRACE(testing::Message() << (compress ? "compressed+" : "") << "encrypted, " << n << " bytes");
      // Capacity equals the input size, so any write beyond the input would reach the guard.
      Workbench bench(compress, true, n);
      int32_t error = 0;
      EXPECT_TRUE(bench.detransform(Bytes(input.begin(), input.begin() + n), error).empty());
      EXPECT_EQ(error, CVarrelEncryptor::kInputInvalid);
      EXPECT_TRUE(bench.guardIntact());

      // Decrypt is called directly with a 0x11-filled target, which must come back unchanged.
      Bytes out(64, 0x11);
      uint32_t length = n;
      EXPECT_EQ(bench.transformer.Decrypt(input.data(), out.data(), length), CVarrelEncryptor::kInputInvalid);
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(out, Bytes(64, 0x11));
    }
  }
}

// Incompressible input grows in compression; near these lengths the stream
// still fits the work buffer but its cipher padding would not.
TEST(Transformer, GrownCompressedStreamNeverOverrunsWorkBuffer) {
  std::mt19937 rng(99);
  Bytes noise(32800);
  for (auto& b : noise) b = static_cast<unsigned char>(rng());
  int refused = 0;
  for (bool zeroPadding : {true, false}) {
    for (uint32_t n = 32768; n < 32800; ++n) {
      SCOPED_TRACE(n);
      const Bytes plain(noise.begin(), noise.begin() + n);
      // Zero style pads up to the block edge, e.g. n = 32768 gives 16. Counted style adds 16 more
      // when that gap is under 2, e.g. n = 32783 (n % 16 = 15) gives 17.
      const uint32_t padding = zeroPadding ? 16 - n % 16 : (16 - n % 16 < 2 ? 32 - n % 16 : 16 - n % 16);
      // Capacity is exactly what the raw plaintext would need, so random data that grows when
      // compressed can overflow it by the padding.
      Workbench bench(true, true, n + 32 + padding);
      bench.transformer.zeroPadding = zeroPadding;
      int32_t error = 0;
      const Bytes out = bench.transform(plain, error);
      EXPECT_TRUE(bench.guardIntact());
      if (error == CVarrelEncryptor::kTransformBufferTooSmall) {
        ++refused;
        continue;
      }
      // The other allowed outcome is kCompressBuffer, when the zlib stream itself does not fit.
      ASSERT_TRUE(error == 0 || error == CVarrelEncryptor::kCompressBuffer) << error;
      if (error == 0) {
        EXPECT_EQ(roundTrip({true, true, "both"}, zeroPadding, out, plain.size()), plain);
      }
    }
  }
  // At least one refusal shows that the case of a stream fitting but its padding not fitting was
  // reached.
  EXPECT_GT(refused, 0);
}

// The first 16 bytes act as the CBC IV. The rest is decrypted with padding off, so the padded
// plaintext comes back unchanged.
Bytes referenceCbcDecrypt(const Bytes& key16, const Bytes& transformed) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key16.data(), transformed.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(transformed.size() - 16);
  int written = 0;
  EVP_DecryptUpdate(ctx, out.data(), &written, transformed.data() + 16, static_cast<int>(out.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(Transformer, EncryptedLayoutIsStandardCbcUnderFirstSixteenKeyBytes) {
  std::string key32;
  // The key bytes run from 0x40 to 0x5F.
  for (int i = 0; i < 32; ++i) key32.push_back(static_cast<char>(0x40 + i));
  const Bytes key16(key32.begin(), key32.begin() + 16);
  for (bool zeroPadding : {true, false}) {
    Workbench bench(false, true, 200);
    bench.transformer.SetKey(key32, CVarrelEncryptor::kKey32);
    bench.transformer.zeroPadding = zeroPadding;
    const Bytes plain = textOf(20);
    int32_t error = 0;
    const Bytes out = bench.transform(plain, error);
    // 20 bytes pad to 32, plus the 16-byte IV, which is 48.
    ASSERT_EQ(out.size(), 48u);

    Bytes expected = plain;
    expected.resize(32, 0);
    // Counted style fills with zeros and stores the pad count, 32 - 20 = 12, in the last byte.
    if (!zeroPadding) expected.back() = 12;
    EXPECT_EQ(referenceCbcDecrypt(key16, out), expected);
  }
}

TEST(Transformer, DecryptWorksInPlace) {
  Workbench bench(false, true, 200);
  const Bytes plain = textOf(45);
  int32_t error = 0;
  Bytes data = bench.transform(plain, error);
  uint32_t length = static_cast<uint32_t>(data.size());
  // The same pointer is given as source and destination.
  ASSERT_EQ(bench.transformer.Decrypt(data.data(), data.data(), length), 0);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + length), plain);
}

TEST(Transformer, CompressedLayoutIsPlainZlibStream) {
  Workbench bench(true, false, 2000);
  const Bytes plain = textOf(1000);
  int32_t error = 0;
  const Bytes out = bench.transform(plain, error);
  Bytes inflated(plain.size());
  uLongf size = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &size, out.data(), out.size()), Z_OK);
  EXPECT_EQ(size, plain.size());
  EXPECT_EQ(inflated, plain);
}

TEST(Transformer, EveryTransformUsesFreshIv) {
  // The two layouts that encrypt.
  for (const auto& combo : {kCombos[2], kCombos[3]}) {
    SCOPED_TRACE(combo.name);
    const Bytes plain = textOf(100);
    Workbench bench(combo.compress, combo.encrypt, 200);
    int32_t error = 0;
    const Bytes first = bench.transform(plain, error);
    const Bytes second = bench.transform(plain, error);
    // Same plaintext, different output, so each call draws a new IV.
    EXPECT_NE(first, second);
    // Both outputs still decrypt to the plaintext.
    EXPECT_EQ(roundTrip(combo, true, first, plain.size()), plain);
    EXPECT_EQ(roundTrip(combo, true, second, plain.size()), plain);
  }
}

TEST(Transformer, KeysDifferingOnlyAfterSixteenBytesAreInterchangeable) {
  const std::string prefix = "0123456789abcdef";
  Workbench writer(false, true, 200), reader(false, true, 200);
  // Only the first 16 bytes of a 32-byte key are used, so both tails decrypt each other's output.
  writer.transformer.SetKey(prefix + "first tail bytes", CVarrelEncryptor::kKey32);
  reader.transformer.SetKey(prefix + "other tail bytes", CVarrelEncryptor::kKey32);
  const Bytes plain = textOf(50);
  int32_t error = 0;
  EXPECT_EQ(reader.detransform(writer.transform(plain, error), error), plain);

  Workbench stranger(false, true, 200);
  stranger.transformer.SetKey("fedcba9876543210", CVarrelEncryptor::kKey16);
  // A different 16-byte key must not recover the plaintext.
  EXPECT_NE(stranger.detransform(writer.transform(plain, error), error), plain);
}

// The default key's constant is fixed for good: files saved with it must
// stay readable by every later build.
TEST(Transformer, DefaultKeyIsTheFixedConstantRepeated) {
  // An 8-byte piece, doubled for the 16-byte key and doubled again for the 32-byte key.
  const Bytes piece = {0x0c, 0xa7, 0x90, 0xf7, 0x09, 0xb7, 0x0d, 0x3b};
  Bytes key16 = piece;
  key16.insert(key16.end(), piece.begin(), piece.end());
  std::string made16, made32;
  CVarrelEncryptor::MakeDefaultKey(made16, 16);
  CVarrelEncryptor::MakeDefaultKey(made32, 32);
  EXPECT_EQ(Bytes(made16.begin(), made16.end()), key16);
  EXPECT_EQ(made32, made16 + made16);

  Workbench writer(false, true, 100);
  const Bytes plain = textOf(30);
  int32_t error = 0;
  const Bytes out = writer.transform(plain, error);
  ASSERT_EQ(out.size(), 48u);
  Bytes expected = plain;
  expected.resize(32, 0);
  // The writer never calls SetKey, so a match under key16 shows that the default key is that
  // 16-byte form.
  EXPECT_EQ(referenceCbcDecrypt(key16, out), expected);
}

TEST(Transformer, SetKeyFixesLengthByMode) {
  struct Case {
    std::string newKey;
    CVarrelEncryptor::EncryptionMode mode;
    std::string expected;
  };
  // kKey16 pads a short key with zeros to 16 bytes or cuts a long one; kKey32 does the same at 32.
  // An unknown mode value gives 32 bytes and is stored as given.
  const Case kCases[] = {
      {"short", CVarrelEncryptor::kKey16, std::string("short") + std::string(11, '\0')},
      {std::string(40, 'k'), CVarrelEncryptor::kKey16, std::string(16, 'k')},
      {std::string(40, 'k'), CVarrelEncryptor::kKey32, std::string(32, 'k')},
      {"short", static_cast<CVarrelEncryptor::EncryptionMode>(7), std::string("short") + std::string(27, '\0')},
  };
  for (const auto& c : kCases) {
    CVarrelEncryptor transformer(false, true);
    transformer.SetKey(c.newKey, c.mode);
    EXPECT_EQ(transformer.key, c.expected);
    EXPECT_EQ(transformer.mode, c.mode);
  }
}

TEST(Transformer, ZeroPaddingCutsAtEmbeddedZero) {
  const Bytes plain = {'a', 'b', 'c', 0, 'd', 'e', 'f'};
  Workbench bench(false, true, 100);
  int32_t error = 0;
  // Zero-padding decryption ends the text at the first zero byte, so "abc" is all that comes back.
  EXPECT_EQ(bench.detransform(bench.transform(plain, error), error), Bytes({'a', 'b', 'c'}));

  int zlibCode = 0;
  bool verifyFailed = false;
  FILE* out = std::tmpfile();
  // Saving checks its output by restoring it, and the 3-byte result against the 7 given is a size
  // mismatch, so nothing is written.
  EXPECT_EQ(bench.transformer.SaveTransformedFile(plain.data(), 7, out, zlibCode, verifyFailed),
            CVarrelEncryptor::kVerifySizeMismatch);
  EXPECT_TRUE(verifyFailed);
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}

TEST(Transformer, DecompressionErrorsKeepZlibDetail) {
  Workbench bench(true, false, 100);
  int32_t error = 0;
  int zlibCode = 0;
  // Plain text is not a zlib stream, so inflating reports Z_DATA_ERROR.
  const Bytes garbage = textOf(40);
  uint32_t length = 40;
  EXPECT_EQ(bench.transformer.DetransformBuffer(garbage.data(), length, error, zlibCode), nullptr);
  EXPECT_EQ(error, CVarrelEncryptor::kDecompressData);
  EXPECT_EQ(zlibCode, Z_DATA_ERROR);

  const Bytes stream = referenceCompress(textOf(1000));
  // 1,000 bytes of text cannot fit in the compressed size plus 10, so zlib reports Z_BUF_ERROR.
  Workbench small(true, false, static_cast<uint32_t>(stream.size() + 10));
  length = static_cast<uint32_t>(stream.size());
  EXPECT_EQ(small.transformer.DetransformBuffer(stream.data(), length, error, zlibCode), nullptr);
  EXPECT_EQ(error, CVarrelEncryptor::kDecompressBuffer);
  EXPECT_EQ(zlibCode, Z_BUF_ERROR);
}

TEST(Transformer, CompressedAndEncryptedResultLiesAfterInput) {
  Workbench bench(true, true, 4096);
  const Bytes plain = textOf(500);
  int32_t error = 0;
  const Bytes out = bench.transform(plain, error);
  uint32_t length = static_cast<uint32_t>(out.size());
  int zlibCode = 0;
  const unsigned char* result = bench.transformer.DetransformBuffer(out.data(), length, error, zlibCode);
  // The result starts at the work-buffer offset equal to the transformed input's length, as
  // resultOffset also reports.
  EXPECT_EQ(result, bench.storage.data() + out.size());
  EXPECT_EQ(bench.transformer.resultOffset, out.size());
  EXPECT_EQ(bench.transformer.resultLength, plain.size());
  EXPECT_EQ(length, plain.size());
}

TEST(Transformer, ErrorTextForms) {
  struct Case {
    int32_t code;
    int detail;
    const char* text;
  };
  // Some codes append the detail as "(err N)" and others ignore it; code 0 and unknown codes give
  // "[code,detail]".
  constexpr Case kCases[] = {
      {-3, -5, "compression failed (err -5)"},
      {-13, -3, "decompression failed (err -3)"},
      {-40, 2, "failed to locate file (err 2)"},
      {-21, 9, "transform buffer too small for operation"},
      {-31, 0, "size mismatch in verifying saving transformed file"},
      {-44, 0, "failed to read file"},
      {0, 0, "[0,0]"},
      {-99, 4, "[-99,4]"},
  };
  // A non-empty start shows that each call replaces the message rather than adding to it.
  std::string message = "previous";
  for (const auto& c : kCases) {
    CVarrelEncryptor::ErrorText(c.code, c.detail, message);
    EXPECT_EQ(message, c.text);
  }
}

}  // namespace
