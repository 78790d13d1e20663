#include "format_locale.h"

#include <stdexcept>

namespace ev::core {

namespace {

std::locale makeFormattingLocale() {
  std::locale loc;  // a copy of the global locale
  try {
    loc = std::locale("en_US.UTF-8");
  } catch (const std::runtime_error&) {
    // A machine without the locale keeps the global one: grouping is a
    // nicety, never a reason to fail.
  }
  return loc;
}

}  // namespace

const std::locale& getLoc() {
  static const std::locale loc = makeFormattingLocale();
  return loc;
}

}  // namespace ev::core
