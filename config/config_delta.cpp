/*
 * Screens dispatched events for configuration deltas without parsing them, through cheap bounded
 * checks of source, kind, flag, length and two text markers read straight from the event's bytes.
 */
#include "config_delta.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::size_t kMinDeltaBytes = 22;
constexpr std::size_t kDeltaMarkOffset = 13;
constexpr std::size_t kDeltaMarkWindow = 100;
constexpr std::size_t kModulesWindow = 40;
constexpr std::string_view kDeltaMark = "Delta=\"1\"";
constexpr std::string_view kModulesMark = "<Modules";

bool contains(std::string_view window, std::string_view mark) {
  return window.find(mark) != std::string_view::npos;
}

}  // namespace

bool looksLikeConfigDelta(const ev::core::EventParms& event) {
  if (event.source == ev::core::kCoreSource) return false;
  if (event.kind != ev::core::kKindConfig) return false;
  if (!(event.flags & ev::core::kFlagXml)) return false;
  if (event.length < kMinDeltaBytes || !event.data) return false;
  const std::string_view text(static_cast<const char*>(event.data), event.length);
  // The length check above keeps offset 13 inside the text so substr cannot throw, and substr
  // shortens a window that runs past the end, so a 30-byte event is searched for the delta mark in
  // only its last 17 bytes.
  return contains(text.substr(kDeltaMarkOffset, kDeltaMarkWindow), kDeltaMark) &&
         contains(text.substr(0, kModulesWindow), kModulesMark);
}
