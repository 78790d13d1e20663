// The XML document: the root of a tree plus the pool that owns it.
//
// Text ownership: after parse(), names and values are views into the text
// that was parsed, which must stay alive and unchanged while the tree is
// used. Only values in which a reference (&lt; &#65; ...) was expanded are
// copies, held by the document's pool. Names given while building a tree by
// hand are referenced too; attribute values given to newAttr are copied.
#pragma once

#include <string_view>

#include "xml_memory_pool.h"
#include "xml_node.h"
#include "xml_parse_error.h"

namespace rapidxml {

// Text never becomes data nodes: an element keeps its first text run as its
// value and drops later runs. The only parse mode this system uses.
inline constexpr int kParseNoDataNodes = 1;

template <class Ch>
class xmlDocument : public xmlNode<Ch> {
 public:
  using View = std::basic_string_view<Ch>;

  xmlDocument() : xmlNode<Ch>(NodeType::kDocument) {}
  xmlDocument(const xmlDocument&) = delete;
  xmlDocument& operator=(const xmlDocument&) = delete;

  // Replaces the document's children with the parse of `text`. Never writes
  // to `text` and never reads outside it. Throws parse_error; after a throw
  // the partly built tree must not be used. Declarations, processing
  // instructions, comments, CDATA sections and DOCTYPE are skipped, so the
  // tree holds only elements.
  template <int Flags>
  void parse(View text) {
    static_assert(Flags == kParseNoDataNodes, "only parse<1> is supported");
    parseWithoutDataNodes(text);
  }

  memory_pool<Ch>& pool() { return pool_; }

  // Detaches the whole tree and frees the pool's heap blocks.
  void clear() {
    this->removeAllChildren();
    this->removeAllAttributes();
    pool_.clear();
  }

 private:
  void parseWithoutDataNodes(View text);

  memory_pool<Ch> pool_;
};

extern template class xmlDocument<char>;

}  // namespace rapidxml
