/*
 * Tests CVarrelEncryptor's file helpers: SaveTransformedFile, ConvertPlaintextFile, and the
 * LoadTransformedFile forms taking a path, a stream, or a stream with a byte count. The
 * transformer works in a buffer lent through its buffer and capacity fields. A loaded result
 * points into that buffer, so the Bytes behind it must outlive each use of the pointer. Success
 * paths run for all four compress/encrypt combinations. Failure paths check the error code, the
 * detail value such as errno, and that a failed check before writing leaves the output empty.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "transformer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

struct Combo {
  bool compress;
  bool encrypt;
};
// Every on/off pairing of compression and encryption.
constexpr Combo kCombos[] = {{false, false}, {true, false}, {false, true}, {true, true}};

// A transformer with a roomy work buffer and a private folder for files.
class TransformerFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs out of each other's folders.
    dir_ = fs::temp_directory_path() / ("transformer_file_test." + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The transformer borrows the storage and does not own it; capacity bounds how much of it may be
  // used.
  static void lendWork(CVarrelEncryptor& transformer, Bytes& work) {
    transformer.buffer = work.data();
    transformer.capacity = static_cast<uint32_t>(work.size());
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  const std::string text_ = "<config><camera id=\"1\" name=\"yard\"/></config>";
  fs::path dir_;
};

TEST_F(TransformerFileTest, SavedFileLoadsByPathAndByStream) {
  for (const auto& combo : kCombos) {
    SCOPED_TRACE(testing::Message() << "compress " << combo.compress << ", encrypt " << combo.encrypt);
    CVarrelEncryptor transformer(combo.compress, combo.encrypt);
    Bytes work(4096);
    lendWork(transformer, work);
    const std::string file = path("saved.bin");

    FILE* out = std::fopen(file.c_str(), "wb");
    int zlibCode = 0;
    // Starts true so the test can see the call clear it.
    bool verifyFailed = true;
    ASSERT_EQ(transformer.SaveTransformedFile(reinterpret_cast<const unsigned char*>(text_.data()),
                                              static_cast<uint32_t>(text_.size()), out, zlibCode, verifyFailed),
              0);
    EXPECT_FALSE(verifyFailed);
    std::fclose(out);

    uint32_t length = 0;
    // Starts nonzero so the reset to 0 on success is observable.
    int32_t error = 1;
    const unsigned char* loaded = transformer.LoadTransformedFile(file.c_str(), length, error, zlibCode);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded), length), text_);

    FILE* in = std::fopen(file.c_str(), "rb");
    std::fgetc(in);  // the whole-stream form starts from the beginning anyway
    loaded = transformer.LoadTransformedFile(in, length, error, zlibCode);
    std::fclose(in);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded), length), text_);
  }
}

TEST_F(TransformerFileTest, ConvertedPlaintextFileLoadsBack) {
  CVarrelEncryptor transformer(true, true);
  Bytes work(4096);
  lendWork(transformer, work);
  FILE* in = std::tmpfile();
  std::fwrite(text_.data(), 1, text_.size(), in);
  std::rewind(in);
  FILE* out = std::tmpfile();
  int zlibCode = 0;
  bool verifyFailed = true;
  // Reads the given count of plaintext bytes from in and writes their transformed form to out.
  ASSERT_EQ(transformer.ConvertPlaintextFile(in, out, static_cast<uint32_t>(text_.size()), zlibCode, verifyFailed),
            0);
  EXPECT_FALSE(verifyFailed);
  // After writing, the position equals the transformed size, which the counted load form takes as
  // its byte count.
  const long size = std::ftell(out);
  std::rewind(out);
  uint32_t length = 0;
  int32_t error = 1;
  const unsigned char* loaded =
      transformer.LoadTransformedFile(out, static_cast<uint32_t>(size), length, error, zlibCode);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded), length), text_);
  std::fclose(in);
  std::fclose(out);
}

TEST_F(TransformerFileTest, ZeroLengthFileGivesEmptyText) {
  const std::string file = path("empty.bin");
  // Opening for writing and closing at once leaves a zero-length file.
  std::fclose(std::fopen(file.c_str(), "wb"));
  CVarrelEncryptor transformer(true, true);
  // Filled with 0x7F so a zero at work[0] can only come from the loader.
  Bytes work(64, 0x7F);
  lendWork(transformer, work);
  // Starts at 99 so the reset to 0 is observable.
  uint32_t length = 99;
  int32_t error = 1;
  int zlibCode = 0;
  // An empty file still returns the start of the work buffer, not null.
  EXPECT_EQ(transformer.LoadTransformedFile(file.c_str(), length, error, zlibCode), work.data());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(length, 0u);
  // The empty result is terminated in place at the start of the buffer.
  EXPECT_EQ(work[0], 0);
}

TEST_F(TransformerFileTest, FailuresReportTheirCodes) {
  CVarrelEncryptor transformer(false, true);
  Bytes work(4096);
  lendWork(transformer, work);
  uint32_t length = 5;
  int32_t error = 0;
  // For file errors detail receives errno, here ENOENT (2), which ErrorText appends.
  int detail = 0;

  EXPECT_EQ(transformer.LoadTransformedFile(path("missing.bin").c_str(), length, error, detail), nullptr);
  EXPECT_EQ(error, CVarrelEncryptor::kFileLocate);
  EXPECT_EQ(detail, ENOENT);
  EXPECT_EQ(length, 0u);
  std::string message;
  CVarrelEncryptor::ErrorText(error, detail, message);
  EXPECT_EQ(message, "failed to locate file (err 2)");

  // A null stream is reported as a read failure.
  EXPECT_EQ(transformer.LoadTransformedFile(static_cast<FILE*>(nullptr), 16, length, error, detail), nullptr);
  EXPECT_EQ(error, CVarrelEncryptor::kFileRead);

  FILE* shortFile = std::tmpfile();
  std::fputs("0123456789", shortFile);
  std::rewind(shortFile);
  // Asks for 32 bytes from a 10-byte file, so the short read fails.
  EXPECT_EQ(transformer.LoadTransformedFile(shortFile, 32, length, error, detail), nullptr);
  EXPECT_EQ(error, CVarrelEncryptor::kFileRead);
  std::fclose(shortFile);

  bool verifyFailed = true;
  const auto* plain = reinterpret_cast<const unsigned char*>(text_.data());
  // A null output stream fails before any transform or check, so verifyFailed is cleared.
  EXPECT_EQ(transformer.SaveTransformedFile(plain, 10, nullptr, detail, verifyFailed),
            CVarrelEncryptor::kFileCreate);
  EXPECT_FALSE(verifyFailed);
  // A null input stream is reported as kFileOpen.
  EXPECT_EQ(transformer.ConvertPlaintextFile(nullptr, stdout, 10, detail, verifyFailed),
            CVarrelEncryptor::kFileOpen);

  FILE* full = std::fopen("/dev/full", "w");  // every write fails
  ASSERT_NE(full, nullptr);
  // Unbuffered, so the failing write is seen at the call itself rather than at fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(transformer.SaveTransformedFile(plain, 10, full, detail, verifyFailed),
            CVarrelEncryptor::kFileWrite);
  EXPECT_FALSE(verifyFailed);
  std::fclose(full);

  // By the capacity rule in transformer_test, 10 bytes with zero padding need 32 bytes of IV and
  // blocks plus 16, which is 48. 20 falls short.
  transformer.capacity = 20;  // too small for 10 bytes plus IV and padding
  EXPECT_EQ(transformer.SaveTransformedFile(plain, 10, stdout, detail, verifyFailed),
            CVarrelEncryptor::kTransformBufferTooSmall);
  EXPECT_FALSE(verifyFailed);
}

// The work buffer is sized for the transform, not for the check after it:
// incompressible bytes fit once compressed and encrypted, but inflating
// them behind their own ciphertext does not, so the check fails and
// nothing is written.
TEST_F(TransformerFileTest, FailedVerifyWritesNothing) {
  Bytes noise(1000);
  std::mt19937 random(7);
  for (auto& byte : noise) byte = static_cast<unsigned char>(random());
  CVarrelEncryptor transformer(true, true);
  Bytes work(1100);  // room for 1,000 bytes stored by zlib, an IV and padding
  lendWork(transformer, work);
  FILE* out = std::tmpfile();
  int detail = 0;
  bool verifyFailed = false;
  EXPECT_EQ(transformer.SaveTransformedFile(noise.data(), 1000, out, detail, verifyFailed),
            CVarrelEncryptor::kDecompressBuffer);
  EXPECT_TRUE(verifyFailed);
  // Position 0 shows that nothing was written to the file.
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}

}  // namespace
