// Path lookup in a tree: "zOVU/Modules/Module" and the like.
#pragma once

#include <string_view>

#include "xml_node.h"

namespace rapidxml {

// Follows `path` down from the children of `start`, one "/"-separated
// segment per level, taking at every level only the first child whose name
// equals the segment byte for byte. An empty segment (a leading "/" or "//")
// takes the first child whatever its name; one trailing "/" is ignored.
// Returns null when a segment matches nothing. Callers walk further
// siblings of the result themselves.
xmlNode<char>* findPath(const xmlNode<char>& start, std::string_view path);

}  // namespace rapidxml
