/*
 * Lists plug-in library paths under a base directory in load order. Two subfolders are scanned in
 * a fixed order, keeping regular .so files other than the log plug-in. A file name found in the
 * first folder shadows the same name in the second. Paths that contain a marker sort ahead of the
 * rest, and each group is ordered by file name ignoring ASCII case.
 */
#include "plugin_discovery.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "ascii_case.h"

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> kPluginFolders = {"protected-plugins", "plugins"};
constexpr std::string_view kLogPluginFileName = "LogPI.so";
constexpr std::string_view kFirstLoadedMarker = "rOVOza";

struct Candidate {
  std::string path;
  std::string fileName;
  bool loadsFirst;
};

bool qualifies(const fs::directory_entry& entry) {
  const fs::path& path = entry.path();
  // Only the last extension counts, so "x.so.1" is skipped.
  if (path.extension() != ".so") return false;
  std::error_code error;
  // status follows symbolic links. An error reads as "not a regular file", so the entry is
  // skipped.
  if (!fs::is_regular_file(fs::status(path, error))) return false;
  return path.filename() != kLogPluginFileName;
}

bool alreadyListed(const std::vector<Candidate>& found, const std::string& fileName) {
  return std::any_of(found.begin(), found.end(),
                     [&](const Candidate& c) { return c.fileName == fileName; });
}

void collectFolder(const fs::path& folder, std::vector<Candidate>& found) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // A missing folder or an iteration error ends that folder quietly, keeping what was collected so
  // far.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (!qualifies(*it)) continue;
    std::string fileName = it->path().filename().string();
    if (alreadyListed(found, fileName)) continue;
    std::string path = it->path().string();
    // The marker is searched in the whole path, folder names included.
    const bool loadsFirst = path.find(kFirstLoadedMarker) != std::string::npos;
    found.push_back({std::move(path), std::move(fileName), loadsFirst});
  }
}

bool loadsBefore(const Candidate& a, const Candidate& b) {
  // Marked files come first, whatever their names.
  if (a.loadsFirst != b.loadsFirst) return a.loadsFirst;
  return compareIgnoringAsciiCase(a.fileName, b.fileName) < 0;
}

}  // namespace

std::vector<std::string> listPluginFiles(const fs::path& baseDir) {
  std::vector<Candidate> found;
  for (std::string_view folder : kPluginFolders) collectFolder(baseDir / folder, found);
  std::sort(found.begin(), found.end(), loadsBefore);

  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (Candidate& candidate : found) paths.push_back(std::move(candidate.path));
  return paths;
}
