#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config_store.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class ConfigStore : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cfgstoreXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = (dir_ / "core.xml").string();
    pending_ = target_ + ".pending";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::optional<std::string> contentOf(const std::string& path) {
    if (!fs::exists(path)) return std::nullopt;
    return evcfg::readWholeFile(path);
  }
  static std::string failureOf(void (*action)(const std::string&), const std::string& path) {
    try {
      action(path);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }

  fs::path dir_;
  std::string target_;
  std::string pending_;
};

constexpr std::string_view kGood = "<?xml?><zOVU><Memory Throttling=\"1\"/></zOVU>";
constexpr std::string_view kOther = "<?xml?><zOVU><Memory Throttling=\"0\"/></zOVU>";

TEST_F(ConfigStore, SaveReplacesTheTargetAndLeavesNoPendingFile) {
  write(target_, kOther);
  evcfg::saveConfig(target_, kGood);
  EXPECT_EQ(contentOf(target_), std::string(kGood));
  EXPECT_FALSE(fs::exists(pending_));
  EXPECT_EQ(evcfg::loadConfig(target_), kGood);

  evcfg::saveConfig(target_, "<?xml");
  EXPECT_EQ(contentOf(target_), "<?xml");
  const std::string binary = "\0\x01 not xml\xFF"s;
  evcfg::saveConfigOpaque(target_, binary);
  EXPECT_EQ(contentOf(target_), binary);
}

TEST_F(ConfigStore, SaveRefusesNonXmlWithoutTouchingTheDisk) {
  for (const std::string_view content : {"<?xm", "", "<zOVU/>", " <?xml?>"}) {
    SCOPED_TRACE(content);
    try {
      evcfg::saveConfig(target_, content);
      ADD_FAILURE() << "saved";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed - not xml content");
    }
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_FALSE(fs::exists(pending_));
  }
}

// One on-disk state before a load, and what the load must make of it.
struct LoadCase {
  const char* name;
  std::optional<std::string_view> pendingBefore;
  std::optional<std::string_view> targetBefore;
  std::string_view result;  // the content returned, or the failure text
  bool fails;
  std::optional<std::string_view> targetAfter;
  bool pendingRemains;
};

const LoadCase kLoadCases[] = {
    {"valid pending is promoted", kGood, kOther, kGood, false, kGood, false},
    {"valid pending without target", kGood, std::nullopt, kGood, false, kGood, false},
    {"truncated pending is deleted", "<?xml?><zOVU><Mem", kOther, kOther, false, kOther, false},
    {"non-xml pending is deleted", "garbage", kOther, kOther, false, kOther, false},
    {"empty pending is deleted", "", kOther, kOther, false, kOther, false},
    {"target alone", std::nullopt, kGood, kGood, false, kGood, false},
    {"target not xml", std::nullopt, "<zOVU/>", "Failed - not xml content", true, "<zOVU/>", false},
    {"target malformed", std::nullopt, "<?xml?><zOVU>", "unexpected end of data", true,
     "<?xml?><zOVU>", false},
    {"broken pending, malformed target", "junk", "<?xml?><a b>", "expected =", true, "<?xml?><a b>",
     true},
};

TEST_F(ConfigStore, LoadFinishesOrDiscardsAnInterruptedSave) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    fs::remove(target_);
    fs::remove(pending_);
    if (c.pendingBefore) write(pending_, *c.pendingBefore);
    if (c.targetBefore) write(target_, *c.targetBefore);
    std::string outcome;
    try {
      outcome = evcfg::loadConfig(target_);
      EXPECT_FALSE(c.fails);
    } catch (const std::runtime_error& e) {
      outcome = e.what();
      EXPECT_TRUE(c.fails);
    }
    EXPECT_EQ(outcome, c.result);
    EXPECT_EQ(contentOf(target_), c.targetAfter);
    EXPECT_EQ(fs::exists(pending_), c.pendingRemains);
  }
}

TEST_F(ConfigStore, SystemFailuresNameThePathAndTheSystemError) {
  const auto load = [](const std::string& path) { evcfg::loadConfig(path); };
  const auto save = [](const std::string& path) { evcfg::saveConfig(path, "<?xml?><a/>"); };
  const auto read = [](const std::string& path) { evcfg::readWholeFile(path); };

  EXPECT_EQ(failureOf(load, target_), "Failed to open " + target_ + " - No such file or directory");
  const std::string missingDir = (dir_ / "absent" / "core.xml").string();
  EXPECT_EQ(failureOf(save, missingDir),
            "Failed to open " + missingDir + ".pending - No such file or directory");
  EXPECT_EQ(failureOf(read, dir_.string()), "Failed to read " + dir_.string() + " - Is a directory");
}

// A save that cannot write its pending file throws and leaves the target
// as it was.
TEST_F(ConfigStore, SaveThatCannotWriteLeavesTheTargetAlone) {
  struct Case {
    const char* what;
    void (*occupy)(const std::string& pending);
    std::string expectedStart;
  };
  const Case cases[] = {
      {"a directory in the pending file's place",
       [](const std::string& pending) { fs::create_directory(pending); },
       "Failed to open " + pending_ + " - Is a directory"},
      {"a pending file on a full device",
       [](const std::string& pending) { fs::create_symlink("/dev/full", pending); },
       "Failed to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(target_, kGood);
    c.occupy(pending_);
    try {
      evcfg::saveConfig(target_, kOther);
      ADD_FAILURE() << "saved";
    } catch (const std::runtime_error& e) {
      const std::string text = e.what();
      EXPECT_TRUE(text.starts_with(c.expectedStart)) << text;
      EXPECT_NE(text.find(pending_), std::string::npos) << text;
    }
    EXPECT_EQ(contentOf(target_), std::string(kGood));
    fs::remove(pending_);
  }
}

}  // namespace
