// The core's settings and the rules that read them from configuration
// documents. The core owns the values; these functions only compute them,
// on the thread that calls them, without locks (see each for the one
// exception, the shared log-level table).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "xml_document.h"

struct CoreSettings {
  std::string productFamily = "varrelVision";
  std::string productVersion = "26.2.3.0";
  bool throttlingEnabled = true;
  uint16_t maxGopLen = 1050;
};

// Range that "MaxGopLen" is clamped to whenever "zOVU/Memory" exists.
inline constexpr uint16_t kMinGopLen = 765;
inline constexpr uint16_t kMaxGopLen = 2500;

// Per-module log levels: slot 0 is the core, slot n the plug-in with id n;
// -1 means unset.
using ModuleLogLevels = std::array<std::atomic<int32_t>, 256>;

// Takes "Family" and "Version" from the first "Product" element among the
// children of the text's first top-level element; a missing attribute
// empties its setting. Leaves both untouched when there is no such element
// or the text does not parse: parse errors are swallowed here, silently,
// so the caller only guards the file read.
void readProductIdentity(std::string_view productXmlText, CoreSettings& settings);

// Reads "Throttling" and "MaxGopLen" of "zOVU/Memory", when that element
// exists. An unreadable MaxGopLen keeps the current value; either way the
// result is clamped to kMinGopLen..kMaxGopLen.
void readMemorySettings(const rapidxml::xmlDocument<char>& coreXml, CoreSettings& settings);

// Applies the "LogLevel" of every "Plugin" under "zOVU/Modules/Module" (all
// "Module" siblings) to `levels`, clamped to -1..100. Elements with an
// unreadable "ID" or "LogLevel", or whose ID names plug-in 0 or 1, are
// skipped. Returns whether any slot changed value. Each slot is written with
// one atomic store, so log filters may read the table concurrently.
bool applyModuleLogLevels(const rapidxml::xmlDocument<char>& doc, ModuleLogLevels& levels);
