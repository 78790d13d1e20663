// The one decimal reading rule shared by attribute readers and settings.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace rapidxml {

// An optional "-" (no "+", no leading whitespace) and at least one decimal
// digit, read up to the first non-digit; whatever follows is ignored. Empty
// when there is no digit or the value does not fit T.
template <std::signed_integral T>
constexpr std::optional<T> readSignedDecimal(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;

  using Magnitude = std::make_unsigned_t<T>;
  const Magnitude limit = negative ? Magnitude(std::numeric_limits<T>::max()) + 1u
                                   : Magnitude(std::numeric_limits<T>::max());
  Magnitude magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<Magnitude>(c - '0');
    if (magnitude > (limit - digit) / 10u) return std::nullopt;
    magnitude = magnitude * 10u + digit;
  }
  if (!negative) return static_cast<T>(magnitude);
  // Negating in the unsigned type keeps the most negative value exact.
  return static_cast<T>(Magnitude(0) - magnitude);
}

}  // namespace rapidxml
