/*
 * Resolves a slash-separated path down a node tree, one child per segment.
 */
#include "xml_path.h"

namespace rapidxml {

xmlNode<char>* findPath(const xmlNode<char>& start, std::string_view path) {
  const xmlNode<char>* level = &start;
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    xmlNode<char>* taken = segment.empty() ? level->firstChild() : level->firstChild(segment);
    if (!taken) return nullptr;
    // For "a/b/", the second pass sees "b/" with slash 1, so it stops there.
    if (slash == std::string_view::npos || slash + 1 == path.size()) return taken;
    path.remove_prefix(slash + 1);
    level = taken;
  }
}

}  // namespace rapidxml
