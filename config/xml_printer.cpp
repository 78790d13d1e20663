/*
 * Serializes a node tree as XML text in one recursive walk that either appends to a string or only
 * counts bytes. putNode indents and dispatches on node type, and putElement writes tags and
 * recurses into children. putAttributes picks quotes and masks passwords, and putEscaped replaces
 * special characters with entities. A nesting counter rises once per element level and bounds
 * recursion independently of indentation depth.
 */
#include "xml_printer.h"

#include <string_view>

#include "xml_char_classes.h"
#include "xml_parse_error.h"

namespace rapidxml {

namespace {

using Node = xmlNode<char>;

// One walk serves both printing and measuring, so xmlLen cannot drift from
// what print() writes.
struct StringSink {
  // Appends to the caller's string without clearing it first.
  std::string& out;
  void put(std::string_view text) { out.append(text); }
  void put(char c) { out.push_back(c); }
  void tabs(int count) { out.append(static_cast<std::size_t>(count), '\t'); }
};

struct CountingSink {
  std::size_t bytes = 0;
  void put(std::string_view text) { bytes += text.size(); }
  void put(char) { ++bytes; }
  void tabs(int count) { bytes += static_cast<std::size_t>(count); }
};

// An empty view marks a byte that is written unchanged.
std::string_view entityFor(char c) {
  switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return {};
  }
}

// Writes `text` with the five special characters escaped, except `keep`
// (NUL to escape all five), copying the runs between them in one piece.
template <class Sink>
void putEscaped(Sink& sink, std::string_view text, char keep) {
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view entity = entityFor(text[i]);
    // With keep set to an apostrophe, the text a'<b prints as a'&lt;b.
    if (entity.empty() || text[i] == keep) continue;
    sink.put(text.substr(runStart, i - runStart));
    sink.put(entity);
    runStart = i + 1;
  }
  // Flushes the tail; text without special bytes goes out in this single put.
  sink.put(text.substr(runStart));
}

template <class Sink>
void putAttributes(Sink& sink, const Node& node, int flags) {
  for (const xmlAttribute<char>* a = node.firstAttr(); a; a = a->nextAttr()) {
    if (a->name().empty()) continue;
    sink.put(' ');
    sink.put(a->name());
    sink.put('=');
    // Matches the name in any letter case and hides the value entirely, even an empty one.
    if ((flags & kPrintMaskPasswords) && chars::equalsIgnoringCase(a->name(), "PASSWORD")) {
      sink.put("\"*****\"");
      continue;
    }
    // A value containing a double quote is wrapped in apostrophes, so a"b prints as 'a"b'. Any
    // apostrophes in that value are escaped.
    const char quote = a->value().find('"') == std::string_view::npos ? '"' : '\'';
    sink.put(quote);
    putEscaped(sink, a->value(), quote == '"' ? '\'' : '"');
    sink.put(quote);
  }
}

template <class Sink>
void putNode(Sink& sink, const Node& node, int flags, int depth, int nesting);

template <class Sink>
void putElement(Sink& sink, const Node& node, int flags, int depth, int nesting) {
  // Thrown with position 0, as there is no input offset here.
  if (nesting > kMaxNestingDepth) throw parse_error(errors::kNestedTooDeeply, 0);
  sink.put('<');
  sink.put(node.name());
  putAttributes(sink, node, flags);
  const Node* child = node.firstChild();
  if (!child && node.value().empty()) {
    sink.put("/>");
    return;
  }
  sink.put('>');
  // An element's own value is printed only when it has no children.
  if (!child) {
    putEscaped(sink, node.value(), '\0');
  } else if (child == node.lastChild() && child->type() == NodeType::kData) {
    putEscaped(sink, child->value(), '\0');
  } else {
    const bool indented = !(flags & kPrintCompact);
    if (indented) sink.put('\n');
    for (; child; child = child->nextSibling()) putNode(sink, *child, flags, depth + 1, nesting + 1);
    if (indented) sink.tabs(depth);
  }
  sink.put("</");
  sink.put(node.name());
  sink.put('>');
}

template <class Sink>
void putNode(Sink& sink, const Node& node, int flags, int depth, int nesting) {
  const bool indented = !(flags & kPrintCompact);
  // The document node prints no tabs of its own and passes its depth and nesting unchanged to its
  // children.
  if (indented && node.type() != NodeType::kDocument) sink.tabs(depth);
  switch (node.type()) {
    case NodeType::kDocument:
      for (const Node* child = node.firstChild(); child; child = child->nextSibling())
        putNode(sink, *child, flags, depth, nesting);
      break;
    case NodeType::kElement:
      putElement(sink, node, flags, depth, nesting);
      break;
    case NodeType::kData:
      putEscaped(sink, node.value(), '\0');
      break;
    case NodeType::kCdata:
      // CDATA, comment, doctype and instruction bodies are written raw, without escaping.
      sink.put("<![CDATA[");
      sink.put(node.value());
      sink.put("]]>");
      break;
    case NodeType::kComment:
      sink.put("<!-- ");
      sink.put(node.value());
      sink.put(" -->");
      break;
    case NodeType::kDeclaration:
      sink.put("<?xml");
      putAttributes(sink, node, flags);
      sink.put("?>");
      break;
    case NodeType::kDoctype:
      sink.put("<!DOCTYPE ");
      sink.put(node.value());
      sink.put('>');
      break;
    case NodeType::kProcessingInstruction:
      sink.put("<?");
      sink.put(node.name());
      sink.put(' ');
      sink.put(node.value());
      sink.put("?>");
      break;
  }
  if (indented) sink.put('\n');
}

}  // namespace

void print(std::string& out, const Node& node, int flags, int depth) {
  StringSink sink{out};
  putNode(sink, node, flags, depth, 1);
}

// Counts with depth 0, so the result equals what print appends only when print is called with
// depth 0 and the same flags.
std::size_t printedLength(const Node& node, int flags) {
  CountingSink sink;
  putNode(sink, node, flags, 0, 1);
  return sink.bytes;
}

}  // namespace rapidxml
