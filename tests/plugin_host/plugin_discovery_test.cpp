// Plug-in discovery over temporary folder trees, one scenario per row.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "plugin_discovery.h"
#include "test_plugin_fixture.h"

namespace fs = std::filesystem;

namespace {

// File and Folder are created empty or with one byte; both link kinds use absolute targets in the
// base folder.
enum class EntryType { File, Folder, LinkToFile, DanglingLink };

struct Entry {
  const char* path;  // relative to the base folder
  EntryType type;
};

// A scenario lists the entries to create and the expected listing, grouped in loading order.
struct Scenario {
  const char* what;
  std::vector<Entry> entries;
  // Expected paths relative to the base folder; entries of one inner
  // vector compare equal and may come in either order.
  std::vector<std::vector<std::string>> expected;
};

// The parent folders are created first, so an entry may sit at any depth and entries may be listed
// in any order.
void create(const fs::path& base, const Entry& entry) {
  const fs::path path = base / entry.path;
  fs::create_directories(path.parent_path());
  switch (entry.type) {
    case EntryType::File: std::ofstream(path) << "x"; break;
    case EntryType::Folder: fs::create_directory(path); break;
    case EntryType::LinkToFile:
      // Every LinkToFile entry shares one target, kept in the base folder itself rather than in
      // either plug-in folder.
      std::ofstream(base / "target.bin") << "x";
      fs::create_symlink(base / "target.bin", path);
      break;
    // nowhere.bin is never created, so this link always dangles.
    case EntryType::DanglingLink: fs::create_symlink(base / "nowhere.bin", path); break;
  }
}

// Two groups of one path fix their relative order. One group of two paths, as in the namesake row,
// only fixes which files appear.
const std::vector<Scenario> kScenarios = {
    {"both folders missing", {}, {}},
    {"empty folders",
     {{"protected-plugins", EntryType::Folder}, {"plugins", EntryType::Folder}},
     {}},
    {"a protected file hides its exact namesake only",
     {{"protected-plugins/Camera.so", EntryType::File},
      {"plugins/Camera.so", EntryType::File},
      {"plugins/camera.so", EntryType::File}},
     {{"protected-plugins/Camera.so", "plugins/camera.so"}}},
    {"qualifying entries",
     {{"protected-plugins/LogPI.so", EntryType::File},
      {"plugins/LogPI.so", EntryType::File},
      {"plugins/logpi.so", EntryType::File},
      {"plugins/x.SO", EntryType::File},
      {"plugins/x.so.1", EntryType::File},
      {"plugins/.so", EntryType::File},
      {"plugins/so", EntryType::File},
      {"plugins/y.so", EntryType::Folder},
      {"plugins/link.so", EntryType::LinkToFile},
      {"plugins/dangling.so", EntryType::DanglingLink}},
     {{"plugins/link.so"}, {"plugins/logpi.so"}}},
    {"marked paths first, then by name ignoring case",
     {{"plugins/b.so", EntryType::File},
      {"plugins/A.so", EntryType::File},
      {"plugins/rOVOza.so", EntryType::File},
      {"plugins/c.so", EntryType::File},
      {"protected-plugins/ZrOVOza.so", EntryType::File},
      {"protected-plugins/B_.so", EntryType::File},
      {"plugins/rovoza.so", EntryType::File}},
     {{"plugins/rOVOza.so"},
      {"protected-plugins/ZrOVOza.so"},
      {"plugins/A.so"},
      {"plugins/b.so"},
      {"protected-plugins/B_.so"},
      {"plugins/c.so"},
      {"plugins/rovoza.so"}}},
};

TEST(PluginDiscoveryTest, ListsQualifyingFilesInLoadingOrder) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.what);
    // Each scenario gets a fresh base folder, so no entry carries over into the next row.
    dvrtest::TempDir base;
    for (const Entry& entry : scenario.entries) create(base.path(), entry);

    // The result holds full paths, so the expected relative paths are joined to the base before
    // comparison.
    const std::vector<std::string> found = listPluginFiles(base.path());

    // The total is checked first, so slicing found by group sizes below never runs past its end.
    std::size_t expectedCount = 0;
    for (const auto& group : scenario.expected) expectedCount += group.size();
    ASSERT_EQ(found.size(), expectedCount) << ::testing::PrintToString(found);
    // at walks through found one group at a time. With groups of sizes 1 and 1, found[0] and
    // found[1] are each compared as a one-element set, so order counts between groups but not
    // within one.
    std::size_t at = 0;
    for (const auto& group : scenario.expected) {
      std::set<std::string> want;
      for (const std::string& relative : group) want.insert((base.path() / relative).string());
      const std::set<std::string> got(found.begin() + at, found.begin() + at + group.size());
      EXPECT_EQ(got, want) << "at position " << at;
      at += group.size();
    }
  }
}

}  // namespace
