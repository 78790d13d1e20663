// Fixed byte classes of the XML model. Bytes at or above 0x80 are always
// ordinary, so UTF-8 text passes through names and values untouched.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace rapidxml::chars {

enum : uint8_t {
  kWhitespace = 1 << 0,
  kElementName = 1 << 1,
  kAttributeName = 1 << 2,
  // Bytes that end a fast scan of a value: its terminator, NUL, or the
  // start of a reference.
  kStopsText = 1 << 3,
  kStopsDoubleQuoted = 1 << 4,
  kStopsSingleQuoted = 1 << 5,
};

constexpr std::array<uint8_t, 256> makeClassTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    const bool nameStop = c == 0 || space || c == '/' || c == '>' || c == '?';
    const bool attributeStop = nameStop || c == '!' || c == '<' || c == '=';
    const bool valueStop = c == 0 || c == '&';
    table[c] = static_cast<uint8_t>((space ? kWhitespace : 0) | (nameStop ? 0 : kElementName) |
                                    (attributeStop ? 0 : kAttributeName) |
                                    (valueStop || c == '<' ? kStopsText : 0) |
                                    (valueStop || c == '"' ? kStopsDoubleQuoted : 0) |
                                    (valueStop || c == '\'' ? kStopsSingleQuoted : 0));
  }
  return table;
}

inline constexpr std::array<uint8_t, 256> kClasses = makeClassTable();

// 0..15 for hexadecimal digits of either case, kNotDigit otherwise.
inline constexpr uint8_t kNotDigit = 0xFF;

constexpr std::array<uint8_t, 256> makeDigitTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9')
      table[c] = static_cast<uint8_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      table[c] = static_cast<uint8_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      table[c] = static_cast<uint8_t>(c - 'A' + 10);
    else
      table[c] = kNotDigit;
  }
  return table;
}

inline constexpr std::array<uint8_t, 256> kDigitValues = makeDigitTable();

constexpr std::array<char, 256> makeUpperTable() {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return table;
}

inline constexpr std::array<char, 256> kUpper = makeUpperTable();

constexpr bool is(char c, uint8_t cls) { return (kClasses[static_cast<uint8_t>(c)] & cls) != 0; }

constexpr uint8_t digitValue(char c) { return kDigitValues[static_cast<uint8_t>(c)]; }

// `upperWord` must already be upper case.
constexpr bool equalsIgnoringCase(std::string_view text, std::string_view upperWord) {
  if (text.size() != upperWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (kUpper[static_cast<uint8_t>(text[i])] != upperWord[i]) return false;
  return true;
}

}  // namespace rapidxml::chars
