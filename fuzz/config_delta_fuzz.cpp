// Configuration-delta fuzzer: the input is the payload of a configuration
// event from a plug-in, taken through the core's update path, and the same
// document through the start-up settings rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "config_delta.h"
#include "core_settings.h"
#include "dvr/event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> payload(new char[size ? size : 1]);
  std::memcpy(payload.get(), data, size);
  ev::core::EventParms event =
      ev::core::makeEvent(ev::core::kKindConfig, ev::core::kFlagLive | ev::core::kFlagXml, 0x00050000);
  event.data = payload.get();
  event.length = static_cast<uint32_t>(size);
  // The shape test only reads; its answer does not gate the rest, so that
  // the level rules are exercised by every document that parses.
  looksLikeConfigDelta(event);

  auto doc = std::make_unique<rapidxml::xmlDocument<char>>();
  try {
    doc->parse<1>(std::string_view(payload.get(), size));
  } catch (const rapidxml::parse_error&) {
    return 0;
  }

  auto levels = std::make_unique<ModuleLogLevels>();
  for (auto& slot : *levels) slot = -1;
  const bool changed = applyModuleLogLevels(*doc, *levels);
  bool anySet = false;
  for (const auto& slot : *levels) {
    const int32_t level = slot.load();
    if (level < -1 || level > 100) std::abort();
    anySet |= level != -1;
  }
  // Writing -1 over -1 is no change; anything else set is one.
  if (anySet && !changed) std::abort();
  if (!changed && applyModuleLogLevels(*doc, *levels)) std::abort();

  CoreSettings settings;
  readMemorySettings(*doc, settings);
  if (settings.maxGopLen < kMinGopLen || settings.maxGopLen > kMaxGopLen) std::abort();
  readProductIdentity(std::string_view(payload.get(), size), settings);
  return 0;
}
