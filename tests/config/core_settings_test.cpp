/*
 * Checks three settings readers against tables of input text and expected results.
 * readMemorySettings updates throttling and maxGopLen from a parsed document. readProductIdentity
 * takes the family and version from raw text. applyModuleLogLevels writes per-plugin log levels
 * into a slot array and reports whether any slot changed. Each row starts from known state, builds
 * a small document, makes one call and compares every resulting field, with SCOPED_TRACE naming
 * the failing row.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_settings.h"

namespace {

using rapidxml::xmlDocument;

struct MemoryCase {
  const char* memory;  // the Memory element, or null for a document without it
  bool throttlingBefore;
  uint16_t gopBefore;
  bool throttlingAfter;
  uint16_t gopAfter;
};

// Reading across a row: a present Memory element reads Throttling with true as the fallback, so it
// stays true when the attribute is missing, empty or "off"; only "0" or "FALSE" give false.
// MaxGopLen is taken only when it fits uint16_t, and trailing text is ignored, so "900x" gives
// 900. The result is then clamped to 765..2500: 3000 and 65535 give 2500 and 100 gives 765. Values
// 99999 and -5 keep 1050, yet an unreadable value still clamps an old 4000 to 2500. Without Memory
// (the last row), nothing changes, not even the out-of-range 10.
constexpr MemoryCase kMemoryCases[] = {
    {"<Memory MaxGopLen=\"100\"/>", true, 1050, true, 765},
    {"<Memory MaxGopLen=\"3000\"/>", true, 1050, true, 2500},
    {"<Memory MaxGopLen=\"99999\"/>", true, 1050, true, 1050},
    {"<Memory MaxGopLen=\"-5\"/>", true, 1050, true, 1050},
    {"<Memory MaxGopLen=\"abc\"/>", true, 1050, true, 1050},
    {"<Memory MaxGopLen=\"\"/>", true, 1050, true, 1050},
    {"<Memory MaxGopLen=\"900x\"/>", true, 1050, true, 900},
    {"<Memory MaxGopLen=\"65535\"/>", true, 1050, true, 2500},
    {"<Memory MaxGopLen=\"00001200\"/>", true, 1050, true, 1200},
    {"<Memory MaxGopLen=\"99999999999999999999\"/>", true, 1200, true, 1200},
    {"<Memory/>", false, 10, true, 765},
    {"<Memory MaxGopLen=\"abc\"/>", true, 4000, true, 2500},
    {"<Memory Throttling=\"no\"/>", true, 1050, true, 1050},
    {"<Memory Throttling=\"off\"/>", false, 1050, true, 1050},
    {"<Memory Throttling=\"0\"/>", true, 1050, false, 1050},
    {"<Memory Throttling=\"FALSE\"/>", true, 1050, false, 1050},
    {"<Memory Throttling=\"\"/>", false, 1050, true, 1050},
    {"<Memory Throttling=\"0\" MaxGopLen=\"2000\" ID=\"5\"/>", true, 1050, false, 2000},
    {nullptr, false, 10, false, 10},
};

TEST(CoreSettings, MemorySettingsAreReadAndClamped) {
  for (const MemoryCase& c : kMemoryCases) {
    // Memory follows Modules, so the reader must find it among the root's children by name rather
    // than take the first child; a row without Memory gets an unrelated <Other/> in its place.
    const std::string text =
        std::string("<zOVU><Modules/>") + (c.memory ? c.memory : "<Other/>") + "</zOVU>";
    SCOPED_TRACE(text);
    xmlDocument<char> doc;
    doc.parse<1>(text);
    CoreSettings settings;
    // Seeding both fields with known values shows which ones the reader leaves alone.
    settings.throttlingEnabled = c.throttlingBefore;
    settings.maxGopLen = c.gopBefore;
    readMemorySettings(doc, settings);
    EXPECT_EQ(settings.throttlingEnabled, c.throttlingAfter);
    EXPECT_EQ(settings.maxGopLen, c.gopAfter);
  }
}

struct ProductCase {
  const char* text;
  const char* family;
  const char* version;
};

// The first root element's first direct Product child supplies both fields, with entities
// expanded. An attribute missing there gives an empty string, and later Product siblings are
// ignored. A Product at root level, under a later root, nested deeper, in text that does not
// parse, or in empty text is not taken; all such rows expect the same family and version pair.
constexpr ProductCase kProductCases[] = {
    {"<?xml?><p><Product Family=\"F\" Version=\"V\"/></p>", "F", "V"},
    {"<p><Other/><Product Family=\"a&amp;b\"/><Product Version=\"late\"/></p>", "a&b", ""},
    {"<p><Product/></p>", "", ""},
    {"<Product Family=\"F\" Version=\"V\"/>", "varrelVision", "26.2.3.0"},
    {"<a/><p><Product Family=\"F\"/></p>", "varrelVision", "26.2.3.0"},
    {"<p><x><Product Family=\"F\"/></x></p>", "varrelVision", "26.2.3.0"},
    {"<p><Product Family=\"F\"", "varrelVision", "26.2.3.0"},
    {"", "varrelVision", "26.2.3.0"},
};

TEST(CoreSettings, ProductIdentityComesFromTheRootsProductChild) {
  for (const ProductCase& c : kProductCases) {
    SCOPED_TRACE(c.text);
    CoreSettings settings;
    // Takes raw text, not a parsed document, so the malformed rows require parse failures to be
    // handled inside the call; an escaping exception would fail the test.
    readProductIdentity(c.text, settings);
    EXPECT_EQ(settings.productFamily, c.family);
    EXPECT_EQ(settings.productVersion, c.version);
  }
}

struct LevelCase {
  const char* name;
  const char* modules;  // children of zOVU/Modules
  std::vector<std::pair<int, int32_t>> before;
  std::vector<std::pair<int, int32_t>> after;  // every other slot stays -1
  bool changed;
};

// A Plugin's slot is bits 16-23 of its ID. 327680 is 0x00050000, slot 5, and 302317568 is
// 0x12050000, also slot 5; -65536 gives 255. The ID -2147483648 maps to slot 0, while IDs 65536
// and 0, whose bits give 1 and 0, are not applied. Levels are clamped to -1..100, so 250 stores
// 100 and -7 stores -1. An unreadable or out-of-int ID, or a missing, empty or plus-signed level,
// skips that Plugin. The flag is true only when some stored value actually changed.
const LevelCase kLevelCases[] = {
    {"clamped high", "<Module><Plugin ID=\"327680\" LogLevel=\"250\"/></Module>", {}, {{5, 100}}, true},
    {"clamped low", "<Module><Plugin ID=\"327680\" LogLevel=\"-7\"/></Module>", {{5, 50}}, {{5, -1}}, true},
    {"core slot", "<Module><Plugin ID=\"-2147483648\" LogLevel=\"75\"/></Module>", {}, {{0, 75}}, true},
    {"ids 0 and 1 skipped",
     "<Module><Plugin ID=\"65536\" LogLevel=\"75\"/><Plugin ID=\"0\" LogLevel=\"75\"/></Module>", {}, {},
     false},
    {"other id bits ignored", "<Module><Plugin ID=\"302317568xyz\" LogLevel=\"0\"/></Module>", {}, {{5, 0}},
     true},
    {"negative id uses its bits", "<Module><Plugin ID=\"-65536\" LogLevel=\"25\"/></Module>", {}, {{255, 25}},
     true},
    {"clamped value already there", "<Module><Plugin ID=\"327680\" LogLevel=\"250\"/></Module>", {{5, 100}},
     {{5, 100}}, false},
    {"same value", "<Module><Plugin ID=\"327680\" LogLevel=\"50\"/></Module>", {{5, 50}}, {{5, 50}}, false},
    {"unreadable id or level",
     "<Module><Plugin ID=\"abc\" LogLevel=\"50\"/><Plugin ID=\"2147483648\" LogLevel=\"50\"/>"
     "<Plugin LogLevel=\"50\"/><Plugin ID=\"327680\" LogLevel=\"+5\"/><Plugin ID=\"327680\"/>"
     "<Plugin ID=\"327680\" LogLevel=\"\"/></Module>",
     {}, {}, false},
    {"every Module and Plugin sibling",
     "<Module><Plugin ID=\"131072\" LogLevel=\"0\"/><Other ID=\"196608\" LogLevel=\"0\"/>"
     "<Plugin ID=\"262144\" LogLevel=\"100\"/></Module><Modulex><Plugin ID=\"393216\" LogLevel=\"0\"/>"
     "</Modulex><Module><Plugin ID=\"458752\" LogLevel=\"25\"/></Module>",
     {}, {{2, 0}, {4, 100}, {7, 25}}, true},
    {"first attribute of a name wins",
     "<Module><Plugin ID=\"327680\" ID=\"131072\" LogLevel=\"10\" LogLevel=\"20\"/></Module>", {}, {{5, 10}},
     true},
    {"no Module", "<Modulex><Plugin ID=\"327680\" LogLevel=\"10\"/></Modulex>", {}, {}, false},
};

TEST(CoreSettings, ModuleLogLevelsApplyPerPluginSlot) {
  for (const LevelCase& c : kLevelCases) {
    SCOPED_TRACE(c.name);
    ModuleLogLevels levels;
    // Every slot starts at -1 so that any slot the document wrongly touches differs from the -1
    // default in expected.
    for (auto& slot : levels) slot = -1;
    for (const auto& [slot, value] : c.before) levels[slot] = value;
    // Only Module children of Modules and Plugin children of those are visited. Plugins under the
    // Modulex and Other siblings must stay untouched, such as slot 6 from ID 393216.
    const std::string text = std::string("<zOVU><Memory/><Modules>") + c.modules + "</Modules></zOVU>";
    xmlDocument<char> doc;
    doc.parse<1>(text);
    EXPECT_EQ(applyModuleLogLevels(doc, levels), c.changed);
    // 256 entries, one for each value of the ID's eight slot bits; the loop below compares every
    // slot of levels against this vector.
    std::vector<int32_t> expected(256, -1);
    for (const auto& [slot, value] : c.after) expected[slot] = value;
    for (std::size_t slot = 0; slot < levels.size(); ++slot)
      EXPECT_EQ(levels[slot].load(), expected[slot]) << "slot " << slot;
  }
}

}  // namespace
