// Configuration in a core: start-up settings from core.xml and
// product.xml, the status document posted and saved, and deltas from
// plug-ins that change log levels.

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core_fixture.h"

using namespace ev::core;
namespace fs = std::filesystem;

namespace {

// Each test runs in the fixture's fresh folder, with no core.xml or product.xml unless the test
// writes one.
class ConfigUpdateTest : public CoreTest {
 protected:
  // The core keeps its configuration files in its working folder.
  void SetUp() override {
    // The old working folder is kept before changing into the test folder. TearDown goes back to
    // it, so later tests do not run inside a folder that is about to be deleted.
    previous = fs::current_path();
    fs::current_path(dir.path());
  }
  void TearDown() override { fs::current_path(previous); }

  static void writeFile(const char* name, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the whole file
    // is on disk before the core reads it.
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string readFile(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Texts of the queued records of `kind` (the queue is drained).
  std::vector<std::string> queued(uint32_t kind) {
    std::vector<std::string> texts;
    // Each text is copied out before drainQueue runs, because draining drops the core's references
    // to the payloads these records point at.
    for (const auto& record : DvrCoreTestPeer(*core).peekQueue())
      if (record.kind == kind) texts.emplace_back(static_cast<const char*>(record.data), record.length);
    DvrCoreTestPeer(*core).drainQueue();
    return texts;
  }

  fs::path previous;
};

TEST_F(ConfigUpdateTest, StartUpSettingsFromBothFiles) {
  // Product is not the first child of Root, so the core must find it among its siblings.
  writeFile("product.xml",
            "<?xml version=\"1.0\"?><Root><Other/><Product Family=\"Fam\" Version=\"9.9\"/></Root>");
  // 327680 is 5 × 65536, which is why its level is read back from slot 5. LogLevel 250 is expected
  // back as 100, and MaxGopLen "900x" as 900.
  writeFile("core.xml",
            "<?xml?><zOVU><Memory Throttling=\"FALSE\" MaxGopLen=\"900x\"/><Modules><Module>"
            "<Plugin ID=\"327680\" LogLevel=\"250\"/><Plugin ID=\"-2147483648\" LogLevel=\"-7\"/>"
            "</Module></Modules></zOVU>");
  core->loadConfig();
  EXPECT_EQ(core->productFamily(), "Fam");
  EXPECT_EQ(core->productVersion(), "9.9");
  EXPECT_FALSE(core->throttlingEnabled());
  EXPECT_EQ(core->maxGopLen(), 900);
  EXPECT_EQ(core->logLevel(5u), 100);
  EXPECT_EQ(core->logLevel(0u), 25);  // -1 reads as 25
  // A readable core.xml queues no log line.
  EXPECT_TRUE(queued(kKindLog).empty());
}

TEST_F(ConfigUpdateTest, MissingCoreXmlDefaultsEverythingWithOneLine) {
  core->loadConfig();
  EXPECT_EQ(core->productFamily(), "varrelVision");
  EXPECT_EQ(core->maxGopLen(), 1050);
  EXPECT_TRUE(core->throttlingEnabled());
  // Exactly one log record is expected: the open failure and "Config defaulted", joined by a
  // newline.
  const auto lines = queued(kKindLog);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Failed to open core.xml - ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("\nConfig defaulted")) << lines[0];
}

TEST_F(ConfigUpdateTest, TruncatedCoreXmlIsKeptAsBadBeforeTheDefaultsAreSaved) {
  const std::string truncated = "<?xml?><zOVU><Memory Throttling=\"0\" MaxGopLen=\"900\"/><Modules><Mod";
  // A core.xml.bad left by an earlier start already exists, so the test also checks that it is
  // replaced rather than kept.
  writeFile("core.xml", truncated);
  writeFile("core.xml.bad", "kept by an earlier start");
  core->loadConfig();
  EXPECT_TRUE(core->throttlingEnabled());
  EXPECT_EQ(core->maxGopLen(), 1050);
  EXPECT_EQ(readFile("core.xml.bad"), truncated);
  const auto lines = queued(kKindLog);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("\nConfig defaulted")) << lines[0];
  EXPECT_EQ(lines[1], "Unreadable core.xml kept as core.xml.bad");

  // Saving the defaults rewrites core.xml with newlines and tabs, while core.xml.bad still holds
  // the truncated text.
  core->postConfig();
  EXPECT_TRUE(readFile("core.xml").starts_with(
      "<?xml?>\n<zOVU>\n\t<Memory ID=\"-2147483648\" Throttling=\"1\" MaxGopLen=\"1050\"/>"))
      << readFile("core.xml");
  EXPECT_EQ(readFile("core.xml.bad"), truncated);
}

TEST_F(ConfigUpdateTest, StatusIsPostedWithProductAndSavedWithout) {
  // testPluginId(0x10) shows up in the status as ID 1048576, which is 16 × 65536.
  install("CameraPI.so", testPluginId(0x10));
  loadAndOpen();
  // This drains the load and open lines, so only the posted status is left to inspect.
  queued(kKindLog);
  core->postConfig();
  const auto posted = queued(kKindConfig);
  ASSERT_EQ(posted.size(), 1u);
  // The posted status is a single line and ends with Product. The saved file is indented and has
  // no Product element.
  EXPECT_TRUE(posted[0].starts_with("<?xml?><zOVU><Memory ID=\"-2147483648\" Throttling=\"1\" "
                                    "MaxGopLen=\"1050\"/>"))
      << posted[0];
  EXPECT_NE(posted[0].find("<Plugin ID=\"1048576\" Filename=\"CameraPI.so\" Opened=\"1\""),
            std::string::npos);
  EXPECT_TRUE(posted[0].ends_with("<Product Family=\"varrelVision\" Version=\"26.2.3.0\"/></zOVU>"));
  const std::string saved = readFile("core.xml");
  EXPECT_TRUE(saved.starts_with("<?xml?>\n<zOVU>\n\t<Memory ")) << saved;
  EXPECT_EQ(saved.find("Product"), std::string::npos);
  // Dispatch never started here, so stopDispatch in the destructor returns early. The plug-ins
  // must be closed and unloaded by hand.
  core->closePlugins();
  core->unloadPlugins();
}

TEST_F(ConfigUpdateTest, DeltaThatChangesALevelRepublishesAndRewrites) {
  const std::string delta =
      "<?xml?><zOVU Delta=\"1\"><Modules><Module><Plugin ID=\"327680\" LogLevel=\"75\"/>"
      "</Module></Modules></zOVU>";
  EventParms event = eventWith(kKindConfig, kFlagLive | kFlagXml, testPluginId(3), delta);
  core->updateConfig(event);
  EXPECT_EQ(core->logLevel(5u), 75);
  EXPECT_EQ(queued(kKindConfig).size(), 1u);
  EXPECT_TRUE(fs::exists("core.xml"));

  // core.xml is removed first so that any rewrite by the repeated delta would show up.
  fs::remove("core.xml");
  core->updateConfig(event);  // the same level again changes nothing
  EXPECT_TRUE(queued(kKindConfig).empty());
  EXPECT_FALSE(fs::exists("core.xml"));

  // Neither the core's own documents nor anything once stopping is
  // applied; each asks for a level the slot does not hold.
  auto deltaTo = [](int level) {
    return "<?xml?><zOVU Delta=\"1\"><Modules><Module><Plugin ID=\"327680\" LogLevel=\"" +
           std::to_string(level) + "\"/></Module></Modules></zOVU>";
  };
  const std::string toHundred = deltaTo(100);
  EventParms own = eventWith(kKindConfig, kFlagLive | kFlagXml, kCoreSource, toHundred);
  core->updateConfig(own);
  EXPECT_EQ(core->logLevel(5u), 75);
  EXPECT_TRUE(queued(kKindConfig).empty());
  core->Stop();
  const std::string toZero = deltaTo(0);
  EventParms late = eventWith(kKindConfig, kFlagLive | kFlagXml, testPluginId(3), toZero);
  core->updateConfig(late);
  EXPECT_EQ(core->logLevel(5u), 75);
  EXPECT_TRUE(queued(kKindConfig).empty());
}

// A save that fails is logged; the status is posted all the same.
TEST_F(ConfigUpdateTest, FailedSaveIsLoggedNotThrown) {
  // A folder with the pending file's name makes opening that file fail.
  fs::create_directory("core.xml.pending");  // the pending file cannot be opened
  EXPECT_NO_THROW(core->postConfig());
  const auto records = DvrCoreTestPeer(*core).peekQueue();
  // The status record is queued first, then an Error log line that names the pending path. The
  // failed save leaves no core.xml behind.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, kKindConfig);
  EXPECT_EQ(records[1].kind, kKindLog);
  EXPECT_EQ(records[1].tailWord(0), static_cast<uint32_t>(Error));
  const std::string line(static_cast<const char*>(records[1].data), records[1].length);
  EXPECT_TRUE(line.starts_with("Failed to ")) << line;
  EXPECT_NE(line.find("core.xml.pending"), std::string::npos) << line;
  EXPECT_FALSE(fs::exists("core.xml"));
}

TEST_F(ConfigUpdateTest, DeltaRepeatingAClampedLevelPostsAndSavesNothing) {
  // Slot 5 already holds 100. The delta's 250 clamps to 100, so nothing changes and there is
  // nothing to post or save.
  DvrCoreTestPeer(*core).setLogLevel(5, 100);
  const std::string delta =
      "<?xml?><zOVU Delta=\"1\"><Modules><Module><Plugin ID=\"327680\" LogLevel=\"250\"/>"
      "</Module></Modules></zOVU>";
  core->updateConfig(eventWith(kKindConfig, kFlagLive | kFlagXml, testPluginId(3), delta));
  EXPECT_EQ(core->logLevel(5u), 100);
  EXPECT_TRUE(queued(kKindConfig).empty());
  EXPECT_FALSE(fs::exists("core.xml"));
}

}  // namespace
