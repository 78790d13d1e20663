/*
 * Orders two strings ignoring the case of ASCII letters only, comparing the folded bytes as
 * unsigned values.
 */
#include "ascii_case.h"

#include <algorithm>
#include <cstddef>

namespace {

unsigned char foldAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

int compareIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int difference = foldAscii(a[i]) - foldAscii(b[i]);
    if (difference != 0) return difference;
  }
  // When one string is a prefix of the other, the shorter sorts first: "ab" comes before "abc".
  return (a.size() > b.size()) - (a.size() < b.size());
}
