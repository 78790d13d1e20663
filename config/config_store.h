// Crash-safe storage of configuration files, shared with plug-ins.
//
// A save writes the new content to "<path>.pending" with synchronous data
// writes, renames it over <path> and syncs the folder, so a crash leaves
// either the old file or a pending file next to it, and a save that
// returned survives a power cut. A save that fails removes its pending
// file and leaves <path> as it was. The next load finishes an interrupted
// save when the pending file holds a complete XML document, and deletes the
// pending file only when it is missing or broken (empty, not XML, cut
// short): one that merely could not be read now is kept for a later load.
// Content is stored exactly as given.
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

// Saves any bytes. Throws "Failed to open|write|rename <pending> - <system
// error text>", or "Failed to open|sync <folder> - ..." when the new
// content is in place but may not survive a power cut.
void saveConfigOpaque(std::string_view path, std::string_view content);

// The whole file in one read. Throws "Failed to open|get size of|read
// <path> - <system error text>".
std::string readWholeFile(std::string_view path);

}  // namespace evcfg
