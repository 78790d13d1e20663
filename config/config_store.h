// Crash-safe storage of configuration files, shared with plug-ins.
//
// A save writes the new content to "<path>.pending" with synchronous data
// writes and only then renames it over <path>, so a crash leaves either the
// old file or a pending file next to it. The next load finishes that save
// when the pending file holds a complete XML document, and deletes it
// otherwise. Content is stored exactly as given.
//
// Every failure is a std::runtime_error with a fixed text; nothing is
// logged here. The functions keep no state and take no locks: callers
// serialise saves of one path, since concurrent savers share its pending
// file. Exported from the core executable for plug-ins to link against.
#pragma once

#include <string>
#include <string_view>

namespace evcfg {

// The whole content of `path`, after promoting a valid pending file or
// deleting a broken one. Throws when neither file holds an XML document:
// the target's read errors, "Failed - not xml content", or the parser's
// own message.
std::string loadConfig(std::string_view path);

// Saves XML content (text beginning with "<?xml"); anything else throws
// "Failed - not xml content" without touching the disk.
void saveConfig(std::string_view path, std::string_view content);

// Saves any bytes.
void saveConfigOpaque(std::string_view path, std::string_view content);

// The whole file in one read. Throws "Failed to open|get size of|read
// <path> - <system error text>".
std::string readWholeFile(std::string_view path);

}  // namespace evcfg
