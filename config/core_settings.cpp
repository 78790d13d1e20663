/*
 * Reads core settings out of configuration text or parsed trees: product identity, memory limits
 * and per-module log levels. Each reader changes only the fields or slots for which it finds a
 * readable value and leaves the rest as they were. Signed numbers go through readSignedDecimal,
 * and a plug-in id reaches its log-level slot through pluginIdOf, with the core's own id sent to
 * slot 0.
 */
#include "core_settings.h"

#include <algorithm>
#include <optional>

#include "dvr/event.h"
#include "xml_decimal.h"
#include "xml_path.h"

namespace {

using rapidxml::xmlNode;

constexpr int32_t kLowestLogLevel = -1;
constexpr int32_t kHighestLogLevel = 100;
constexpr int32_t kCoreId = static_cast<int32_t>(ev::core::kCoreSource);

std::string attributeText(const xmlNode<char>& node, std::string_view name) {
  const auto* attribute = node.firstAttr(name);
  return attribute ? std::string(attribute->value()) : std::string();
}

// Leading decimal digits only, no sign; empty unless they stay below 65536.
std::optional<uint16_t> readUnsigned16(std::string_view text) {
  // An empty text or a leading non-digit gives no value rather than 0, so "x12" is unreadable
  // while "1200abc" reads as 1200.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // The check runs after each digit, so the value never goes past 65535*10+9 and cannot wrap;
    // "70000" stops at its fifth digit and gives no value.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

std::optional<int32_t> readInt32(const xmlNode<char>& node, std::string_view name) {
  const auto* attribute = node.firstAttr(name);
  if (!attribute) return std::nullopt;
  return rapidxml::readSignedDecimal<int32_t>(attribute->value());
}

// Slot of a "Plugin" ID; plug-in ids 0 and 1 have no slot of their own.
std::optional<std::size_t> logSlotOf(int32_t id) {
  // The core's id is matched as a whole before any masking and always takes slot 0.
  if (id == kCoreId) return 0;
  const uint32_t pluginId = ev::core::pluginIdOf(static_cast<uint32_t>(id));
  if (pluginId <= 1) return std::nullopt;
  return pluginId;
}

bool applyPluginLogLevel(const xmlNode<char>& plugin, ModuleLogLevels& levels) {
  const std::optional<int32_t> id = readInt32(plugin, "ID");
  if (!id) return false;
  const std::optional<std::size_t> slot = logSlotOf(*id);
  if (!slot) return false;
  const std::optional<int32_t> level = readInt32(plugin, "LogLevel");
  if (!level) return false;
  // Compared after clamping: 250 on a slot already at 100 changes nothing.
  const int32_t clamped = std::clamp(*level, kLowestLogLevel, kHighestLogLevel);
  std::atomic<int32_t>& current = levels[*slot];
  // Relaxed order is enough because each slot is a single value on its own, and no other data is
  // published with it.
  if (clamped == current.load(std::memory_order_relaxed)) return false;
  current.store(clamped, std::memory_order_relaxed);
  return true;
}

}  // namespace

void readProductIdentity(std::string_view productXmlText, CoreSettings& settings) {
  rapidxml::xmlDocument<char> doc;
  try {
    doc.parse<rapidxml::kParseNoDataNodes>(productXmlText);
  } catch (const rapidxml::parse_error&) {
    // A product text that does not parse leaves the built-in family and version defaults in place.
    return;
  }
  const xmlNode<char>* root = doc.firstChild();
  const xmlNode<char>* product = root ? root->firstChild("Product") : nullptr;
  if (!product) return;
  settings.productFamily = attributeText(*product, "Family");
  settings.productVersion = attributeText(*product, "Version");
}

void readMemorySettings(const rapidxml::xmlDocument<char>& coreXml, CoreSettings& settings) {
  const xmlNode<char>* memory = rapidxml::findPath(coreXml, "zOVU/Memory");
  if (!memory) return;
  settings.throttlingEnabled = memory->attr("Throttling", true);
  // The current value is the fallback, so a missing or unreadable MaxGopLen still goes through the
  // clamp: a current 1050 stays 1050 after "70000", and "9000" becomes 2500.
  uint16_t candidate = settings.maxGopLen;
  if (const auto* attribute = memory->firstAttr("MaxGopLen"))
    candidate = readUnsigned16(attribute->value()).value_or(candidate);
  settings.maxGopLen = std::clamp(candidate, kMinGopLen, kMaxGopLen);
}

bool applyModuleLogLevels(const rapidxml::xmlDocument<char>& doc, ModuleLogLevels& levels) {
  bool changed = false;
  for (const xmlNode<char>* module = rapidxml::findPath(doc, "zOVU/Modules/Module"); module;
       module = module->nextSibling("Module")) {
    for (const xmlNode<char>* plugin = module->firstChild("Plugin"); plugin;
         plugin = plugin->nextSibling("Plugin")) {
      // The |= operator does not short-circuit, so every Plugin element is applied even after an
      // earlier one has changed a slot.
      changed |= applyPluginLogLevel(*plugin, levels);
    }
  }
  return changed;
}
