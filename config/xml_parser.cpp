// The non-destructive parser behind xmlDocument::parse<1>.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "xml_char_classes.h"
#include "xml_document.h"

namespace rapidxml {

namespace {

using Node = xmlNode<char>;
using Attribute = xmlAttribute<char>;

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr uint32_t kLastCodePoint = 0x10FFFF;

// The bytes one reference stands for; `length` 0 means the ampersand starts
// no reference and stays as written.
struct Reference {
  std::size_t length = 0;
  char bytes[4] = {};
  std::size_t size = 0;
};

std::size_t encodeUtf8(uint32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

// The first byte at or after `p` whose membership in `byteClass` is not
// `inClass`, or `end`. Unrolled by four: names and values are mostly a few
// bytes to a few dozen, where the loop overhead dominates.
template <bool inClass, uint8_t byteClass>
[[gnu::always_inline]] inline const char* skip(const char* p, const char* end) {
  const auto stops = [](char c) { return chars::is(c, byteClass) != inClass; };
  for (; end - p >= 4; p += 4) {
    if (stops(p[0])) return p;
    if (stops(p[1])) return p + 1;
    if (stops(p[2])) return p + 2;
    if (stops(p[3])) return p + 3;
  }
  while (p != end && !stops(*p)) ++p;
  return p;
}

const char* findByte(const char* from, const char* end, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(end - from)));
}

class Parser {
 public:
  Parser(const char* origin, std::string_view text, memory_pool<char>& pool)
      : origin_(origin), p_(text.data()), end_(text.data() + text.size()), pool_(pool) {}

  void parseInto(Node& document) {
    for (;;) {
      skipWhitespace();
      if (atEnd()) return;
      if (*p_ != '<') failAt(p_, errors::kExpectedLt);
      ++p_;
      if (Node* node = parseMarkup(1)) document.appendChild(node);
    }
  }

 private:
  [[noreturn]] void failAt(const char* where, const char* message) const {
    throw parse_error(message, static_cast<std::size_t>(where - origin_));
  }

  bool atEnd() const { return p_ == end_; }
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool startsWith(std::string_view s) const {
    return static_cast<std::size_t>(end_ - p_) >= s.size() &&
           std::memcmp(p_, s.data(), s.size()) == 0;
  }

  void skipWhitespace() { p_ = skip<true, chars::kWhitespace>(p_, end_); }

  template <uint8_t byteClass>
  std::string_view takeRun() {
    const char* start = p_;
    p_ = skip<true, byteClass>(start, end_);
    return {start, static_cast<std::size_t>(p_ - start)};
  }

  void skipPast(std::string_view terminator, const char* messageAtEnd) {
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    const std::size_t found = rest.find(terminator);
    if (found == std::string_view::npos) failAt(end_, messageAtEnd);
    p_ += found + terminator.size();
  }

  // Brackets nest, so a ">" inside an internal subset does not end it.
  void skipDoctype() {
    int brackets = 0;
    for (; p_ != end_; ++p_) {
      if (*p_ == '[') {
        ++brackets;
      } else if (*p_ == ']') {
        if (brackets > 0) --brackets;
      } else if (*p_ == '>' && brackets == 0) {
        ++p_;
        return;
      }
    }
    failAt(end_, errors::kUnexpectedEnd);
  }

  // Called just after "<"; returns null for markup that builds no node.
  Node* parseMarkup(int depth) {
    if (atEnd()) failAt(p_, errors::kUnexpectedEnd);
    switch (*p_) {
      case '?':
        if (startsWith("?xml")) {
          p_ += 4;
          skipPast("?>", errors::kExpectedPiEnd);
        } else {
          ++p_;
          skipPast("?>", errors::kUnexpectedEnd);
        }
        return nullptr;
      case '!':
        skipBangMarkup();
        return nullptr;
      default:
        return parseElement(depth);
    }
  }

  // Comments, CDATA, DOCTYPE and any other "<!" markup build no node.
  void skipBangMarkup() {
    if (startsWith("!--")) {
      p_ += 3;
      skipPast("-->", errors::kUnexpectedEnd);
    } else if (startsWith("![CDATA[")) {
      p_ += 8;
      skipPast("]]>", errors::kUnexpectedCdataEnd);
    } else if (startsWith("!DOCTYPE") && end_ - p_ > 8 && chars::is(p_[8], chars::kWhitespace)) {
      p_ += 9;
      skipDoctype();
    } else {
      ++p_;
      skipPast(">", errors::kUnexpectedEnd);
    }
  }

  Node* parseElement(int depth) {
    if (depth > kMaxNestingDepth) failAt(p_, errors::kNestedTooDeeply);
    const std::string_view name = takeRun<chars::kElementName>();
    if (name.empty()) failAt(p_, errors::kExpectedElementName);
    Node* element = pool_.newNode(NodeType::kElement, name);
    skipWhitespace();
    parseAttributes(*element);
    if (at('>')) {
      ++p_;
      parseContent(*element, depth);
    } else if (end_ - p_ > 1 && p_[0] == '/' && p_[1] == '>') {
      p_ += 2;
    } else if (at('=')) {
      failAt(p_, errors::kExpectedAttributeName);
    } else {
      failAt(p_, errors::kExpectedGt);
    }
    return element;
  }

  // Runs on a local cursor: the attribute stores below could otherwise
  // alias the member and force it back to memory on every step.
  void parseAttributes(Node& element) {
    const char* const end = end_;
    const char* p = p_;
    while (p != end && chars::is(*p, chars::kAttributeName)) {
      const char* nameStart = p;
      p = skip<true, chars::kAttributeName>(p + 1, end);
      const std::string_view name(nameStart, static_cast<std::size_t>(p - nameStart));
      p = skip<true, chars::kWhitespace>(p, end);
      if (p == end || *p != '=') failAt(p, errors::kExpectedEquals);
      p = skip<true, chars::kWhitespace>(p + 1, end);
      if (p == end || (*p != '"' && *p != '\'')) failAt(p, errors::kExpectedQuote);
      const char quote = *p++;
      const char* close = quote == '"' ? skip<false, chars::kStopsDoubleQuoted>(p, end)
                                       : skip<false, chars::kStopsSingleQuoted>(p, end);
      std::string_view value(p, static_cast<std::size_t>(close - p));
      if (close == end || *close != quote) {
        // A NUL, the end, or a reference that needs expanding.
        const char* stop = findByte(close, end, quote);
        if (const char* nul = findByte(close, stop ? stop : end, '\0')) failAt(nul, errors::kExpectedQuote);
        if (!stop) failAt(end, errors::kExpectedQuote);
        close = stop;
        value = expandReferences(p, close, true);
      }
      void* storage = pool_.alloc_aligned(sizeof(Attribute));
      element.appendAttr(new (storage) Attribute(name, value));
      p = skip<true, chars::kWhitespace>(close + 1, end);
    }
    p_ = p;
  }

  void parseContent(Node& element, int depth) {
    bool firstRun = true;
    for (;;) {
      // A text run keeps its leading whitespace, so remember where it began.
      const char* runStart = p_;
      skipWhitespace();
      if (atEnd()) failAt(p_, errors::kUnexpectedEnd);
      if (*p_ == '<') {
        if (end_ - p_ > 1 && p_[1] == '/') {
          p_ += 2;
          skipClosingTag();
          return;
        }
        ++p_;
        if (Node* child = parseMarkup(depth + 1)) element.appendChild(child);
        continue;
      }
      const char* runEnd = skip<false, chars::kStopsText>(p_, end_);
      std::string_view text(runStart, static_cast<std::size_t>(runEnd - runStart));
      if (runEnd == end_ || *runEnd != '<') {
        // NUL is no text byte; inside content it can only mean cut-off data.
        if (runEnd != end_ && *runEnd == '\0') failAt(runEnd, errors::kUnexpectedEnd);
        const char* lt = findByte(runEnd, end_, '<');
        if (!lt) failAt(end_, errors::kUnexpectedEnd);
        if (const char* nul = findByte(runEnd, lt, '\0')) failAt(nul, errors::kUnexpectedEnd);
        runEnd = lt;
        text = expandReferences(runStart, runEnd, firstRun);
      }
      if (firstRun) element.setValue(text);
      firstRun = false;
      p_ = runEnd;
    }
  }

  // The closing name is not compared with the opening one.
  void skipClosingTag() {
    takeRun<chars::kElementName>();
    skipWhitespace();
    if (!at('>')) failAt(p_, errors::kExpectedGt);
    ++p_;
  }

  // Returns the run with its references expanded: a view into the input
  // when it holds none, else a pool copy. Expansions are never longer than
  // what they replace, so the copy needs at most the run's size. With `keep`
  // false the references are only checked, as the value will be dropped.
  std::string_view expandReferences(const char* begin, const char* end, bool keep) {
    const char* amp = findByte(begin, end, '&');
    char* out = nullptr;
    char* write = nullptr;
    const char* copied = begin;
    while (amp) {
      const Reference reference = decodeReference(amp, end);
      const char* next = amp + 1;
      if (reference.length != 0) {
        if (keep) {
          if (!out)
            out = write = static_cast<char*>(pool_.alloc_aligned(static_cast<std::size_t>(end - begin)));
          write = std::copy(copied, amp, write);
          write = std::copy(reference.bytes, reference.bytes + reference.size, write);
        }
        next = copied = amp + reference.length;
      }
      amp = findByte(next, end, '&');
    }
    if (!out) return {begin, static_cast<std::size_t>(end - begin)};
    write = std::copy(copied, end, write);
    return {out, static_cast<std::size_t>(write - out)};
  }

  Reference decodeReference(const char* amp, const char* end) const {
    struct Named {
      std::string_view text;
      char byte;
    };
    static constexpr Named kNamed[] = {
        {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
    const char* p = amp + 1;
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    for (const Named& named : kNamed) {
      if (rest.starts_with(named.text)) {
        Reference reference{1 + named.text.size()};
        reference.bytes[0] = named.byte;
        reference.size = 1;
        return reference;
      }
    }
    if (!rest.starts_with('#')) return {};
    ++p;
    const bool hex = p != end && *p == 'x';
    if (hex) ++p;
    const unsigned base = hex ? 16 : 10;
    const char* digits = p;
    uint32_t code = 0;
    for (; p != end; ++p) {
      const uint8_t digit = chars::digitValue(*p);
      if (digit >= base) break;
      // Saturating just past the last code point keeps the sum in range.
      code = std::min<uint32_t>(code * base + digit, kLastCodePoint + 1);
    }
    if (p == digits) return {};
    if (code > kLastCodePoint) failAt(p, errors::kInvalidNumericEntity);
    if (p == end || *p != ';') failAt(p, errors::kExpectedSemicolon);
    Reference reference{static_cast<std::size_t>(p + 1 - amp)};
    reference.size = encodeUtf8(code, reference.bytes);
    return reference;
  }

  const char* origin_;
  const char* p_;
  const char* end_;
  memory_pool<char>& pool_;
};

}  // namespace

template <class Ch>
void xmlDocument<Ch>::parseWithoutDataNodes(View text) {
  this->removeAllChildren();
  this->removeAllAttributes();
  const Ch* origin = text.data();
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  Parser(origin, text, pool_).parseInto(*this);
}

template class xmlDocument<char>;

}  // namespace rapidxml
