#include "guid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Guid, TextNeedsRoomForTerminator) {
  const _GUID guid{0x01234567, 0x89ab, 0xcdef, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
  char text[40];
  std::memset(text, '#', sizeof text);
  EXPECT_FALSE(GuidToText(guid, text, 36));
  EXPECT_EQ(text[0], '#');

  ASSERT_TRUE(GuidToText(guid, text, 37));
  EXPECT_STREQ(text, "01234567-89ab-cdef-0001-020304050607");
  EXPECT_EQ(text[38], '#');
}

TEST(Guid, TextIsLowerCase) {
  const _GUID guid{0xABCDEF12, 0xFFFF, 0x0A0B, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  char text[37];
  ASSERT_TRUE(GuidToText(guid, text, sizeof text));
  EXPECT_STREQ(text, "abcdef12-ffff-0a0b-fedc-ba9876543210");
}

TEST(Guid, FreshValuesDiffer) {
  char first[16], second[16];
  GenerateIV16(first);
  GenerateIV16(second);
  EXPECT_NE(std::memcmp(first, second, 16), 0);

  _GUID a, b;
  EXPECT_EQ(CoCreateGuid(&a), 0);
  EXPECT_EQ(CoCreateGuid(&b), 0);
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(GuidDeathTest, UnreadableSourceEndsProcess) {
  _GUID guid;
  EXPECT_EXIT(readGuidFrom("/nonexistent/random", &guid), testing::ExitedWithCode(74),
              "CoCreateGuid\\(\\): open: /nonexistent/random: No such file or directory");
  EXPECT_EXIT(readGuidFrom("/dev/null", &guid), testing::ExitedWithCode(74),
              "CoCreateGuid\\(\\): read: /dev/null: EOF, got 0 of 16 bytes requested");
  EXPECT_EXIT(readGuidFrom("/", &guid), testing::ExitedWithCode(74),
              "CoCreateGuid\\(\\): read: /: Is a directory");
}

}  // namespace
