// Hex helpers shared by the security tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sectest {

// Reads pairs while two characters remain, so a lone trailing digit is ignored.
inline std::vector<unsigned char> fromHex(std::string_view hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// Each byte becomes its high nibble then its low nibble, e.g. 0xAB becomes "ab".
inline std::string toHex(const unsigned char* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace sectest
