// Finding the plug-in files to load, in loading order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Full paths of the plug-in files under baseDir/"protected-plugins" and
// baseDir/"plugins", in loading order: paths containing "rOVOza" first, the
// rest after; each group by file name, ASCII case-insensitively. A file
// qualifies when its extension is exactly ".so", it is a regular file once
// links are followed, it is not "LogPI.so" (loaded on its own at start-up)
// and no file of the same name (exact) was listed before it; so a protected
// file hides its namesake in "plugins". Missing or unreadable folders and
// entries contribute nothing and raise nothing; a folder whose listing
// fails half-way contributes the entries read so far. Reads the two folders
// only; safe on any thread.
std::vector<std::string> listPluginFiles(const std::filesystem::path& baseDir);
