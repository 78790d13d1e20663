// Parser fuzzer: any input must either parse or throw parse_error, never
// read outside its bytes, and a parsed tree must print to text that parses
// back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "xml_document.h"
#include "xml_printer.h"

namespace {

std::string printed(const rapidxml::xmlDocument<char>& doc, int flags) {
  std::string out;
  rapidxml::print(out, doc, flags, 0);
  if (out.size() != rapidxml::printedLength(doc, flags)) std::abort();
  return out;
}

// Two kinds of value cannot be read back by design: one holding a NUL (from
// &#0;), which ends the data, and one of whitespace only, which the parser
// skips as the space before markup.
bool readsBack(const rapidxml::xmlNode<char>& node) {
  const std::string_view value = node.value();
  if (value.find('\0') != std::string_view::npos) return false;
  if (!value.empty() && value.find_first_not_of(" \t\r\n") == std::string_view::npos) return false;
  for (const auto* a = node.firstAttr(); a; a = a->nextAttr())
    if (a->value().find('\0') != std::string_view::npos) return false;
  for (const auto* child = node.firstChild(); child; child = child->nextSibling())
    if (!readsBack(*child)) return false;
  return true;
}

void checkRoundTrip(const rapidxml::xmlDocument<char>& doc) {
  if (!readsBack(doc)) return;
  for (const int flags : {0, rapidxml::kPrintCompact}) {
    const std::string first = printed(doc, flags);
    rapidxml::xmlDocument<char> again;
    again.parse<1>(first);
    if (printed(again, flags) != first) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that any read past the view is an ASan report.
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  std::memcpy(text.get(), data, size);
  const std::string_view view(text.get(), size);

  auto doc = std::make_unique<rapidxml::xmlDocument<char>>();
  try {
    doc->parse<1>(view);
  } catch (const rapidxml::parse_error& e) {
    if (e.position() > size) std::abort();
    return 0;
  }
  if (std::memcmp(text.get(), data, size) != 0) std::abort();
  checkRoundTrip(*doc);
  return 0;
}
