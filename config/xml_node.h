// Nodes and attributes of the XML document model.
//
// Both are plain linked records allocated from a document's memory_pool and
// never destroyed individually: they live until the pool is cleared or the
// document dies. Names and values are views; see xml_document.h for whose
// bytes they point at. Navigation from a const node hands out mutable
// pointers, as the tree is one shared structure owned by its document.
// A tree is used by one thread at a time; nothing here locks.
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

namespace rapidxml {

enum class NodeType : uint8_t {
  kDocument = 0,
  kElement = 1,
  kData = 2,
  kCdata = 3,
  kComment = 4,
  kDeclaration = 5,
  kDoctype = 6,
  kProcessingInstruction = 7,
};

template <class Ch>
class xmlNode;

template <class Ch>
class xmlAttribute {
 public:
  using View = std::basic_string_view<Ch>;

  xmlAttribute(View name, View value) : name_(name), value_(value) {}
  xmlAttribute(const xmlAttribute&) = delete;
  xmlAttribute& operator=(const xmlAttribute&) = delete;

  View name() const { return name_; }
  View value() const { return value_; }
  void setName(View name) { name_ = name; }
  void setValue(View value) { value_ = value; }

  // The node the attribute belongs to; null while detached.
  xmlNode<Ch>* node() const { return node_; }
  xmlAttribute* previousAttr() const { return prev_; }
  xmlAttribute* nextAttr() const { return next_; }

 private:
  friend class xmlNode<Ch>;

  View name_;
  View value_;
  xmlNode<Ch>* node_ = nullptr;
  xmlAttribute* prev_ = nullptr;
  xmlAttribute* next_ = nullptr;
};

template <class Ch>
class xmlNode {
 public:
  using View = std::basic_string_view<Ch>;

  explicit xmlNode(NodeType type, View name = {}, View value = {})
      : name_(name), value_(value), type_(type) {}
  xmlNode(const xmlNode&) = delete;
  xmlNode& operator=(const xmlNode&) = delete;

  // The tag name of an element or processing instruction; empty otherwise.
  View name() const { return name_; }
  // An element's text, or the body of the other non-document types.
  View value() const { return value_; }
  void setName(View name) { name_ = name; }
  void setValue(View value) { value_ = value; }
  NodeType type() const { return type_; }

  xmlNode* parent() const { return parent_; }
  xmlNode* firstChild() const { return firstChild_; }
  xmlNode* lastChild() const { return lastChild_; }
  xmlNode* previousSibling() const { return prevSibling_; }
  xmlNode* nextSibling() const { return nextSibling_; }
  // Name lookups compare byte for byte; null when nothing matches.
  xmlNode* firstChild(View name) const;
  xmlNode* nextSibling(View name) const;

  xmlAttribute<Ch>* firstAttr() const { return firstAttr_; }
  xmlAttribute<Ch>* lastAttr() const { return lastAttr_; }
  // The first attribute with exactly this name; an empty name selects the
  // first attribute of all. Repeated names are kept, so later ones are only
  // reachable by walking the list.
  xmlAttribute<Ch>* firstAttr(View name) const;

  // Boolean reading: missing or empty gives `fallback`; "0" and any letter
  // case of "false" are false; every other value is true.
  bool attr(View name, bool fallback) const;
  // Integer reading for int and long long: an optional "-", then decimal
  // digits up to the first non-digit. Missing, empty, digitless or out of
  // range gives `fallback`.
  template <class T>
    requires std::same_as<T, int> || std::same_as<T, long long>
  T attr(View name, T fallback) const;

  // Appends after the last attribute and takes ownership of its links;
  // returns *this so that calls chain. `attribute` must be detached.
  xmlNode& appendAttr(xmlAttribute<Ch>* attribute) {
    attribute->node_ = this;
    attribute->prev_ = lastAttr_;
    attribute->next_ = nullptr;
    if (lastAttr_)
      lastAttr_->next_ = attribute;
    else
      firstAttr_ = attribute;
    lastAttr_ = attribute;
    return *this;
  }
  // Appends `child` as the new last child. `child` must be detached.
  void appendChild(xmlNode* child) {
    child->parent_ = this;
    child->prevSibling_ = lastChild_;
    child->nextSibling_ = nullptr;
    if (lastChild_)
      lastChild_->nextSibling_ = child;
    else
      firstChild_ = child;
    lastChild_ = child;
  }
  // Unlinks one of this node's children, leaving it detached.
  void removeChild(xmlNode* child);
  // Detaches everything below; the storage stays with the pool.
  void removeAllChildren();
  void removeAllAttributes();

 private:
  View name_;
  View value_;
  xmlNode* parent_ = nullptr;
  NodeType type_;
  xmlNode* firstChild_ = nullptr;
  xmlNode* lastChild_ = nullptr;
  xmlAttribute<Ch>* firstAttr_ = nullptr;
  xmlAttribute<Ch>* lastAttr_ = nullptr;
  xmlNode* prevSibling_ = nullptr;
  xmlNode* nextSibling_ = nullptr;
};

extern template class xmlAttribute<char>;
extern template class xmlNode<char>;
extern template int xmlNode<char>::attr<int>(std::string_view, int) const;
extern template long long xmlNode<char>::attr<long long>(std::string_view, long long) const;

}  // namespace rapidxml
