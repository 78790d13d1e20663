// Printing a node and its subtree back to XML text.
//
// Flags: kPrintCompact (1) leaves out indentation and line feeds; without it
// every node goes on its own line, indented by one tab per level, and is
// followed by a line feed, so an indented document ends with an empty line.
// kPrintMaskPasswords (2) prints the value of any attribute named
// "password", in any letter case, as "*****".
//
// Element values and data are escaped (< > & " '); attribute values are
// quoted with " unless they contain one, in which case ' is used, and the
// chosen quote's partner is left unescaped. Trees nested deeper than
// kMaxNestingDepth elements throw parse_error("document nested too deeply").
#pragma once

#include <cstddef>
#include <string>

#include "xml_node.h"

namespace rapidxml {

inline constexpr int kPrintCompact = 1;
inline constexpr int kPrintMaskPasswords = 2;

// Appends the printed form of `node` to `out`, indenting it by `depth` tabs.
void print(std::string& out, const xmlNode<char>& node, int flags, int depth);

// The exact number of bytes print() appends for `node` at depth 0.
std::size_t printedLength(const xmlNode<char>& node, int flags);

template <int Flags>
std::size_t xmlLen(const xmlNode<char>& node) {
  return printedLength(node, Flags);
}

// Prints into a new string reserving `reserve` bytes up front; `shrink`
// trims the capacity afterwards.
template <int Flags>
std::string toXml(const xmlNode<char>& node, std::size_t reserve, bool shrink) {
  std::string out;
  out.reserve(reserve);
  print(out, node, Flags, 0);
  if (shrink) out.shrink_to_fit();
  return out;
}

// The same, reserving exactly the printed length so that the string is
// allocated once.
template <int Flags>
std::string toXml(const xmlNode<char>& node, bool shrink) {
  return toXml<Flags>(node, xmlLen<Flags>(node), shrink);
}

}  // namespace rapidxml
