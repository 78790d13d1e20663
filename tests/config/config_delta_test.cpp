/*
 * Checks looksLikeConfigDelta against payloads that differ in event kind, flags, source and where
 * the two marks sit. Each table case builds an event with makeEvent, points it at an exactly sized
 * copy of the text and compares the verdict. The boundary cases pin the accepted window: the Delta
 * mark must start at offset 13 or later and end by offset 113, and the <Modules mark must end by
 * offset 40.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config_delta.h"
#include "xml_test_support.h"

namespace {

using namespace ev::core;

constexpr std::string_view kDelta =
    "<?xml?><zOVU Delta=\"1\"><Modules><Module><Plugin ID=\"327680\" LogLevel=\"0\"/>"
    "</Module></Modules></zOVU>";
// 9 bytes long, so placed at 104 it ends at 113 and placed at 105 it ends at 114.
constexpr std::string_view kDeltaMark = "Delta=\"1\"";
// 8 bytes long: placed at 32 it ends at 40, placed at 33 at 41.
constexpr std::string_view kModulesMark = "<Modules";

// 130 spaces with the two marks placed at the given offsets.
std::string marksAt(std::size_t delta, std::size_t modules) {
  // 130 bytes, so the farthest placement used, the Delta mark at 105, still fits.
  std::string text(130, ' ');
  text.replace(delta, kDeltaMark.size(), kDeltaMark);
  text.replace(modules, kModulesMark.size(), kModulesMark);
  return text;
}

struct DeltaCase {
  const char* name;
  std::string text;
  uint32_t source;
  uint32_t kind;
  uint32_t flags;
  bool expected;
};

// "shortest" is 22 bytes with the Delta mark at offset 13, after <Modules and five spaces; one
// space fewer moves it to 12 and the case is refused, matching "mark at 12".
const DeltaCase kDeltaCases[] = {
    {"plug-in delta", std::string(kDelta), 0x00050000, kKindConfig, kFlagLive | kFlagXml, true},
    {"xml flag alone", std::string(kDelta), 0x00050000, kKindConfig, kFlagXml, true},
    {"from the core", std::string(kDelta), kCoreSource, kKindConfig, kFlagLive | kFlagXml, false},
    {"modified kind", std::string(kDelta), 0x00050000, kKindConfig | kKindModifier, kFlagXml, false},
    {"alarm kind", std::string(kDelta), 0x00050000, kKindAlarm, kFlagXml, false},
    {"no xml flag", std::string(kDelta), 0x00050000, kKindConfig, kFlagLive | kFlagText, false},
    {"root first", "<zOVU Delta=\"1\"><Modules><Module/></Modules></zOVU>", 0x00050000, kKindConfig,
     kFlagXml, false},
    {"shortest", "<Modules     Delta=\"1\"", 0x00050000, kKindConfig, kFlagXml, true},
    {"one byte short", "<Modules    Delta=\"1\"", 0x00050000, kKindConfig, kFlagXml, false},
    {"mark at 13", marksAt(13, 25), 0x00050000, kKindConfig, kFlagXml, true},
    {"mark at 12", marksAt(12, 25), 0x00050000, kKindConfig, kFlagXml, false},
    {"mark ends at 113", marksAt(104, 25), 0x00050000, kKindConfig, kFlagXml, true},
    {"mark ends at 114", marksAt(105, 25), 0x00050000, kKindConfig, kFlagXml, false},
    {"modules ends at 40", marksAt(60, 32), 0x00050000, kKindConfig, kFlagXml, true},
    {"modules ends at 41", marksAt(60, 33), 0x00050000, kKindConfig, kFlagXml, false},
    {"no modules", "<?xml?><zOVU Delta=\"1\"><Module/></zOVU>", 0x00050000, kKindConfig, kFlagXml,
     false},
    {"delta not 1", "<?xml?><zOVU Delta=\"0\"><Modules/></zOVU>", 0x00050000, kKindConfig, kFlagXml,
     false},
};

TEST(ConfigDelta, RecognisesOnlyPlugInDeltasOfTheExpectedShape) {
  for (const DeltaCase& c : kDeltaCases) {
    SCOPED_TRACE(c.name);
    // Exactly sized, so that a look past `length` shows under ASan.
    const xmltest::ExactBuffer payload(c.text);
    EventParms event = makeEvent(c.kind, c.flags, c.source);
    event.data = const_cast<char*>(payload.view().data());
    event.length = static_cast<uint32_t>(c.text.size());
    EXPECT_EQ(looksLikeConfigDelta(event), c.expected);
  }
}

TEST(ConfigDelta, RefusesAMissingPayload) {
  EventParms event = makeEvent(kKindConfig, kFlagXml, 0x00050000);
  // Only the length is set; the data pointer stays as makeEvent leaves it.
  event.length = 64;
  EXPECT_FALSE(looksLikeConfigDelta(event));
}

}  // namespace
