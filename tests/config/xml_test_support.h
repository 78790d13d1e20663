// Helpers shared by the XML model tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "xml_document.h"

namespace xmltest {

// A heap copy of exactly text.size() bytes, so that ASan reports any read
// past the view the parser was given.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view text)
      : size_(text.size()), bytes_(new char[text.size() ? text.size() : 1]) {
    std::memcpy(bytes_.get(), text.data(), text.size());
  }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// One line per tree: name, [attr=value]..., "value", (children,...).
inline std::string describe(const rapidxml::xmlNode<char>& node) {
  std::string out(node.name());
  for (auto* a = node.firstAttr(); a; a = a->nextAttr())
    out.append("[").append(a->name()).append("=").append(a->value()).append("]");
  if (!node.value().empty()) out.append("\"").append(node.value()).append("\"");
  if (node.firstChild()) {
    out.append("(");
    for (auto* child = node.firstChild(); child; child = child->nextSibling()) {
      if (child != node.firstChild()) out.append(",");
      out.append(describe(*child));
    }
    out.append(")");
  }
  return out;
}

}  // namespace xmltest
