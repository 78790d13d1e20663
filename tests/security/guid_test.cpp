/*
 * Checks GUID text formatting and the random sources behind fresh GUIDs and 16-byte IVs.
 * GuidToText is held to a buffer-size rule and a fixed lower-case layout, and GenerateIV16 and
 * CoCreateGuid must return differing values on successive calls. readRandomBytes is driven through
 * the scripted callback, whose static cursor and result table each table row resets before its
 * call.
 */
#include "guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

TEST(Guid, TextNeedsRoomForTerminator) {
  const _GUID guid{0x01234567, 0x89ab, 0xcdef, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
  char text[40];
  std::memset(text, '#', sizeof text);
  // Size 36 holds the 36 text characters but not the terminator, so the call fails and the buffer
  // is left as it was.
  EXPECT_FALSE(GuidToText(&guid, text, 36));
  EXPECT_EQ(text[0], '#');

  ASSERT_TRUE(GuidToText(&guid, text, 37));
  // Data1 gives 8 digits, Data2 and Data3 give 4 each, and Data4 is split into its first 2 bytes
  // and its last 6.
  EXPECT_STREQ(text, "01234567-89ab-cdef-0001-020304050607");
  // The terminator sits at index 36, and byte 38, past the 37 allowed, is still unwritten.
  EXPECT_EQ(text[38], '#');
}

TEST(Guid, TextIsLowerCase) {
  const _GUID guid{0xABCDEF12, 0xFFFF, 0x0A0B, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  char text[37];
  ASSERT_TRUE(GuidToText(&guid, text, sizeof text));
  EXPECT_STREQ(text, "abcdef12-ffff-0a0b-fedc-ba9876543210");
}

TEST(Guid, FreshValuesDiffer) {
  char first[16], second[16];
  ASSERT_EQ(GenerateIV16(first), 0);
  ASSERT_EQ(GenerateIV16(second), 0);
  // Two 16-byte random draws match with negligible odds, so a failure here means the source
  // repeated itself.
  EXPECT_NE(std::memcmp(first, second, 16), 0);

  _GUID a, b;
  EXPECT_EQ(CoCreateGuid(&a), 0);
  EXPECT_EQ(CoCreateGuid(&b), 0);
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

// Stand-in random sources: each call hands out what the row scripts.
struct ScriptedSource {
  // Index of the next entry in results, advanced once per call.
  static inline int calls;
  // Points at the current row's table; each call consumes one entry.
  static inline const ssize_t* results;  // bytes per call, or -errno
};

ssize_t scripted(void* buffer, size_t length, unsigned) {
  const ssize_t result = ScriptedSource::results[ScriptedSource::calls++];
  // A negative entry acts like a failed read: the call returns -1 and sets errno to the entry's
  // magnitude.
  if (result < 0) {
    errno = static_cast<int>(-result);
    return -1;
  }
  // A positive entry delivers that many bytes, capped at the requested length; a zero entry
  // delivers nothing and returns 0.
  const size_t n = std::min(length, static_cast<size_t>(result));
  // 0xA5 lets the test tell delivered bytes from the zeroed output.
  std::memset(buffer, 0xA5, n);
  return static_cast<ssize_t>(n);
}

TEST(Guid, RandomSourceFailuresFailTheCallAndLeaveTheOutputAlone) {
  struct Row {
    const char* name;
    ssize_t results[4];
    int status;
    int error;
  };
  // The second row totals 5 + 7 + 4 = 16 with EINTR between, so an interruption is retried. The
  // third fails after 3 bytes. The fourth stops after 8 bytes with a 0 return, which is reported
  // as EIO.
  const Row rows[] = {
      {"whole at once", {16}, 0, 0},
      {"short reads and an interruption", {5, -EINTR, 7, 4}, 0, 0},
      {"error", {3, -ENOSYS}, -1, ENOSYS},
      {"nothing more", {8, 0}, -1, EIO},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSource::calls = 0;
    ScriptedSource::results = row.results;
    unsigned char out[16];
    // Zeroing lets the failure rows check that partial bytes never reached the caller's buffer.
    std::memset(out, 0, sizeof out);
    // Cleared so a leftover errno cannot satisfy the error check.
    errno = 0;
    EXPECT_EQ(readRandomBytes(&scripted, out, sizeof out), row.status);
    if (row.status == 0) {
      for (unsigned char byte : out) EXPECT_EQ(byte, 0xA5);
    } else {
      EXPECT_EQ(errno, row.error);
      for (unsigned char byte : out) EXPECT_EQ(byte, 0);
    }
  }
}

}  // namespace
