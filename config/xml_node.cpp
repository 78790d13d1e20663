/*
 * Implements xmlNode's name lookups, attribute readers and unlinking as linear walks over the
 * intrusive child, sibling and attribute lists. The explicit instantiations for char at the end
 * back the extern declarations in the header.
 */
#include "xml_node.h"

#include "xml_char_classes.h"
#include "xml_decimal.h"

namespace rapidxml {

template <class Ch>
xmlNode<Ch>* xmlNode<Ch>::firstChild(View name) const {
  xmlNode* child = firstChild_;
  while (child && child->name_ != name) child = child->nextSibling_;
  return child;
}

template <class Ch>
xmlNode<Ch>* xmlNode<Ch>::nextSibling(View name) const {
  // Starts at the following sibling, so the node itself never matches; calling it again on each
  // result steps through every sibling with that name.
  xmlNode* sibling = nextSibling_;
  while (sibling && sibling->name_ != name) sibling = sibling->nextSibling_;
  return sibling;
}

template <class Ch>
xmlAttribute<Ch>* xmlNode<Ch>::firstAttr(View name) const {
  if (name.empty()) return firstAttr_;
  xmlAttribute<Ch>* attribute = firstAttr_;
  while (attribute && attribute->name_ != name) attribute = attribute->next_;
  return attribute;
}

template <class Ch>
bool xmlNode<Ch>::attr(View name, bool fallback) const {
  const xmlAttribute<Ch>* attribute = firstAttr(name);
  if (!attribute || attribute->value_.empty()) return fallback;
  const View value = attribute->value_;
  // A one-byte value is false only when it is '0', so "f" or "N" read as true. Longer values are
  // false only for FALSE in any letter case.
  if (value.size() == 1) return value[0] != '0';
  return !chars::equalsIgnoringCase(value, "FALSE");
}

template <class Ch>
template <class T>
  requires std::same_as<T, int> || std::same_as<T, long long>
T xmlNode<Ch>::attr(View name, T fallback) const {
  const xmlAttribute<Ch>* attribute = firstAttr(name);
  if (!attribute) return fallback;
  // value_or keeps fallback whenever readSignedDecimal yields no number.
  return readSignedDecimal<T>(attribute->value_).value_or(fallback);
}

template <class Ch>
void xmlNode<Ch>::removeChild(xmlNode* child) {
  // Precondition: child is linked under this node. When child has no neighbour on one side, that
  // end of the list is repaired through firstChild_ or lastChild_.
  if (child->prevSibling_)
    child->prevSibling_->nextSibling_ = child->nextSibling_;
  else
    firstChild_ = child->nextSibling_;
  if (child->nextSibling_)
    child->nextSibling_->prevSibling_ = child->prevSibling_;
  else
    lastChild_ = child->prevSibling_;
  child->parent_ = nullptr;
  child->prevSibling_ = nullptr;
  child->nextSibling_ = nullptr;
}

template <class Ch>
void xmlNode<Ch>::removeAllChildren() {
  // Only direct children are touched; grandchildren stay linked below them.
  for (xmlNode* child = firstChild_; child; child = child->nextSibling_) child->parent_ = nullptr;
  firstChild_ = lastChild_ = nullptr;
}

template <class Ch>
void xmlNode<Ch>::removeAllAttributes() {
  for (xmlAttribute<Ch>* a = firstAttr_; a; a = a->next_) a->node_ = nullptr;
  firstAttr_ = lastAttr_ = nullptr;
}

template class xmlAttribute<char>;
template class xmlNode<char>;
template int xmlNode<char>::attr<int>(std::string_view, int) const;
template long long xmlNode<char>::attr<long long>(std::string_view, long long) const;

}  // namespace rapidxml
