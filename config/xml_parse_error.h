// The exception every XML parse failure throws.
#pragma once

#include <cstddef>
#include <exception>

namespace rapidxml {

// what() is exactly one of the fixed messages below, so callers may compare
// it byte for byte; the byte offset at which the parser stopped is kept apart
// in position(). The printer throws it too, for trees nested too deeply to
// print, with position 0.
class parse_error : public std::exception {
 public:
  // `message` must be a string literal: it is kept, not copied.
  parse_error(const char* message, std::size_t position) noexcept
      : message_(message), position_(position) {}

  const char* what() const noexcept override { return message_; }
  // Offset into the text handed to parse, counted from its first byte.
  std::size_t position() const noexcept { return position_; }

 private:
  const char* message_;
  std::size_t position_;
};

namespace errors {
inline constexpr const char* kExpectedLt = "expected <";
inline constexpr const char* kExpectedElementName = "expected element name";
inline constexpr const char* kExpectedGt = "expected >";
inline constexpr const char* kExpectedAttributeName = "expected attribute name";
inline constexpr const char* kExpectedEquals = "expected =";
inline constexpr const char* kExpectedQuote = "expected ' or \"";
inline constexpr const char* kExpectedSemicolon = "expected ;";
inline constexpr const char* kInvalidNumericEntity = "invalid numeric character entity";
inline constexpr const char* kExpectedPiEnd = "expected ?>";
inline constexpr const char* kUnexpectedEnd = "unexpected end of data";
inline constexpr const char* kUnexpectedCdataEnd = "unexpected end of cdata";
inline constexpr const char* kNestedTooDeeply = "document nested too deeply";
}  // namespace errors

// Deepest element nesting the parser accepts and the printer walks. Both
// recurse once per level; the bound keeps a hostile configuration event from
// exhausting the dispatch thread's stack.
inline constexpr int kMaxNestingDepth = 1000;

}  // namespace rapidxml
