// What a plug-in author meets: a plug-in written in C run by the core, and
// the inspector's verdict on plug-in files before they go into a box.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dvr/event.h"
#include "process_support.h"
#include "test_plugin_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace dvrtest;

// Starts the program in cwd and waits for it to finish, returning its status and both outputs.
ProcessRun runToEnd(const std::vector<std::string>& args, const fs::path& cwd) {
  return finishProcess(startProcess(args, cwd), cwd);
}

// Path of a plug-in built into the kit's output folder.
fs::path kitPlugin(const char* name) { return fs::path(DVR_KIT_PLUGIN_DIR) / name; }

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The C plug-in keeps the status document past OnEvent and releases it on
// Close; the record size it reports is the one the C++ side uses.
TEST(CPlugin, RunsInTheCoreAndKeepsAPayload) {
  // The core runs with the LogPI sample and the C plug-in and stops after one round (--stop-after
  // 1). Its output must show the C plug-in's log lines.
  TempDir dir;
  installSamplePlugins(dir.path(), {"LogPI.so"});
  fs::copy_file(kitPlugin("CPI.so"), dir.path() / "plugins" / "CPI.so");
  const std::string exe = installCoreIn(dir.path()).string();
  const ProcessRun run = runToEnd(standinParentRun(exe, "--stop-after", "1"), dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The expected size comes from the C++ sizeof, so a match shows the C plug-in reports the same
  // record size.
  const std::string opened =
      "c plug-in open, record of " + std::to_string(sizeof(ev::core::EventParms)) + " bytes";
  for (const std::string& line : {std::string("Loaded plugin 31:CPI"), opened,
                                  std::string("c plug-in kept the status document"),
                                  std::string("c plug-in released the status document")})
    EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;
}

struct InspectCase {
  // "=" takes the file name of the entry before it.
  std::vector<const char*> files;  // copied from the kit folder; "=" repeats the last
  int status;
  std::vector<const char*> expected;
};

TEST(PluginInspect, ReportsDecodedInformationAndEveryProblem) {
  // Status 0 comes only with "no problems"; each fault variant gives 1. id 41 is printed for
  // pluginId 0x00410000, which the JSON test also gives in decimal as 4259840.
  const InspectCase cases[] = {
      {{"inspect_sound.so"},
       0,
       {"id: 41", "name: inspect_sound", "video: consumes live",
        "alarm: consumes live, answers searches", "worker thread: no",
        "entry points: Load Unload Open Close OnEvent OnSearch IOCTL",
        "receives: video alarm config", "no problems"}},
      {{"inspect_load_fails.so"}, 1, {"problem: Load returned 7"}},
      {{"inspect_writes_past_info.so"},
       1,
       {"problem: Load wrote past the 68-byte information record"}},
      {{"inspect_worker_without_close.so"},
       1,
       {"worker thread: yes", "problem: wants a worker thread but has no Open/Close",
        "receives: nothing"}},
      {{"inspect_half_open.so"}, 1, {"half pair: Open without Close"}},
      {{"inspect_no_on_event.so"},
       1,
       {"receives: config",
        "problem: consumes live events but exports no OnEvent (nor Write with the write wish)"}},
      {{"inspect_no_on_search.so"},
       1,
       {"problem: answers searches but exports no OnSearch (nor Read with the async reader wish)"}},
      {{"inspect_reader_without_read.so"},
       1,
       {"async reader: yes", "problem: wants an async reader but exports no Read"}},
      {{"inspect_write_without_write.so"},
       1,
       {"write: yes", "problem: wants Write calls but exports no Write"}},
      {{"inspect_sound.so", "="}, 1, {"problem: id 41 also declared by inspect_sound.so"}},
      {{"not_there.so"}, 1, {"problem: cannot be loaded"}},
  };
  for (const InspectCase& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {DVR_PLUGIN_INSPECT};
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      // A repeated file is installed again under the same name.
      const std::string from = std::string(c.files[i]) == "=" ? c.files[i - 1] : c.files[i];
      // One folder per file, so that a repeated file keeps its name.
      const fs::path to = dir.path() / std::to_string(i) / from;
      fs::create_directories(to.parent_path());
      // Files the kit does not have are not copied, yet their paths are still passed on.
      // not_there.so thus yields "cannot be loaded".
      if (fs::exists(kitPlugin(from.c_str()))) fs::copy_file(kitPlugin(from.c_str()), to);
      args.push_back(to.string());
    }
    const ProcessRun run = runToEnd(args, dir.path());
    EXPECT_EQ(run.status, c.status) << c.files[0] << "\n" << run.out << run.err;
    for (const char* part : c.expected)
      EXPECT_TRUE(contains(run.out, part)) << c.files[0] << ": " << part << "\n" << run.out;
  }
}

// A name without a slash is the file in the current folder, as in a
// shell; --json gives the same findings as one array, one object a file.
TEST(PluginInspect, TakesBareNamesAndWritesJson) {
  // Both plug-ins declare pluginId 0x00410000, so together they also raise the duplicate-id
  // problem.
  TempDir dir;
  for (const char* file : {"inspect_sound.so", "inspect_no_on_event.so"})
    fs::copy_file(kitPlugin(file), dir.path() / file);
  // The bare name is resolved against cwd, which is the temporary folder holding the copy.
  const ProcessRun bare = runToEnd({DVR_PLUGIN_INSPECT, "inspect_sound.so"}, dir.path());
  EXPECT_EQ(bare.status, 0) << bare.out << bare.err;
  EXPECT_TRUE(contains(bare.out, "name: inspect_sound")) << bare.out;

  const ProcessRun json = runToEnd(
      {DVR_PLUGIN_INSPECT, "--json", "inspect_sound.so", "inspect_no_on_event.so"}, dir.path());
  // The status is 1 because the second file has problems, although the first has none.
  EXPECT_EQ(json.status, 1) << json.out << json.err;
  // The output is checked piece by piece, so keys outside these fragments may appear in any form.
  const char* const expected[] = {
      "[\n  {\"file\": \"inspect_sound.so\", \"loaded\": true, "
      "\"entryPoints\": [\"Load\", \"Unload\", \"Open\", \"Close\", \"OnEvent\", "
      "\"OnSearch\", \"IOCTL\"], \"sentDuringLoad\": [], \"id\": \"41\", "
      "\"pluginId\": 4259840, \"name\": \"inspect_sound\", \"interests\": {\"video\": "
      "[\"consumes live\"], \"audio\": [], \"alarm\": [\"consumes live\", \"answers searches\"]",
      "\"receives\": [\"video\", \"alarm\", \"config\"], \"problems\": []},\n",
      "{\"file\": \"inspect_no_on_event.so\"",
      "\"problems\": [\"consumes live events but exports no OnEvent (nor Write with the write "
      "wish)\", \"id 41 also declared by inspect_sound.so\"]}\n]\n",
  };
  for (const char* part : expected) EXPECT_TRUE(contains(json.out, part)) << part << "\n" << json.out;
}

TEST(PluginInspect, UsageWithoutFilesAndHelp) {
  TempDir dir;
  const ProcessRun help = runToEnd({DVR_PLUGIN_INSPECT, "--help"}, dir.path());
  // --help exits with 0 and prints the usage line to standard output.
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(contains(help.out, "usage: plugin-inspect [--json] FILE.so...")) << help.out;
  const ProcessRun none = runToEnd({DVR_PLUGIN_INSPECT}, dir.path());
  // Without files, the usage goes to standard error and the status is 64.
  EXPECT_EQ(none.status, 64);
  EXPECT_TRUE(contains(none.err, "usage: plugin-inspect [--json] FILE.so...")) << none.err;
}

}  // namespace
