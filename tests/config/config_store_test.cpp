/*
 * Tests the config store in evcfg: saveConfig and saveConfigOpaque stage content in
 * <target>.pending before it reaches the target, and loadConfig promotes or deletes such a staged
 * file before reading the target. Each test works in a fresh mkdtemp directory owned by the
 * fixture. Table-driven tests set up on-disk states or system-call faults, the faults through
 * FaultyOps, a FileOps whose overrides fail on demand, and compare the outcome text and the files
 * left behind. A forked saver killed at random moments checks that a load always finds one whole
 * document.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config_store.h"
#include "file_ops.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class ConfigStore : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cfgstoreXXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern then names the directory it created.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = (dir_ / "core.xml").string();
    pending_ = target_ + ".pending";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const std::string& path, std::string_view content) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next line reads it.
    std::ofstream(path, std::ios::binary) << content;
  }
  // nullopt for a missing file lets expectations tell a missing file from an empty one.
  static std::optional<std::string> contentOf(const std::string& path) {
    if (!fs::exists(path)) return std::nullopt;
    return evcfg::readWholeFile(path);
  }
  // Returns "no failure" when nothing throws, so comparing with an expected message fails visibly;
  // captureless lambdas convert to the function pointer taken here.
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

  // "<?xml" alone is accepted, and the opaque save stores bytes that are not XML at all.
  evcfg::saveConfig(target_, "<?xml");
  EXPECT_EQ(contentOf(target_), "<?xml");
  const std::string binary = "\0\x01 not xml\xFF"s;
  evcfg::saveConfigOpaque(target_, binary);
  EXPECT_EQ(contentOf(target_), binary);
}

TEST_F(ConfigStore, SaveRefusesNonXmlWithoutTouchingTheDisk) {
  // Each refused text lacks the exact leading "<?xml": too short, empty, no declaration, or a
  // leading space.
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

// A pending file that loads replaces the target; a broken one is deleted and the target is read
// instead; a target that cannot be parsed gives its parse error and stays untouched.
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
     false},
    {"malformed target, no pending", std::nullopt, "<?xml?><a b>", "expected =", true, "<?xml?><a b>", false},
};

TEST_F(ConfigStore, LoadFinishesOrDiscardsAnInterruptedSave) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    // The directory is shared by all iterations, so each case clears both files first.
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
  // The expected text for a directory says "read", not "open".
  EXPECT_EQ(failureOf(read, dir_.string()), "Failed to read " + dir_.string() + " - Is a directory");
}

TEST_F(ConfigStore, SaveDoesNotFollowALinkInThePendingPlace) {
  const std::string victim = (dir_ / "victim").string();
  write(victim, "precious");
  write(target_, kOther);
  // The pending name is a link to another file; the expected error is the text of ELOOP, and the
  // linked file keeps its content.
  fs::create_symlink(victim, pending_);
  EXPECT_EQ(failureOf([](const std::string& path) { evcfg::saveConfig(path, kGood); }, target_),
            "Failed to open " + pending_ + " - Too many levels of symbolic links");
  EXPECT_EQ(contentOf(victim), "precious");
  EXPECT_EQ(contentOf(target_), std::string(kOther));
}

// The real system calls, except where a case makes one fail as a sick or
// full disk would.
class FaultyOps : public evcfg::FileOps {
 public:
  // Successive write results: a positive number takes at most that many
  // bytes for real, a negative one fails with that errno. Later writes are
  // real.
  std::vector<ssize_t> writes;
  int renameError = 0;
  int folderSyncError = 0;
  std::string unreadablePath;  // every read of this file fails with EIO

  // Remembers the descriptor opened for unreadablePath so that later reads through it fail.
  int open(const char* path, int flags, mode_t mode) const override {
    const int fd = evcfg::FileOps::open(path, flags, mode);
    if (path == unreadablePath) unreadableFd_ = fd;
    return fd;
  }
  int close(int fd) const override {
    // Forgets the descriptor on close, so a number reused for another file does not inherit the
    // failure.
    if (fd == unreadableFd_) unreadableFd_ = -1;
    return evcfg::FileOps::close(fd);
  }
  ssize_t read(int fd, void* buffer, std::size_t count) const override {
    if (fd == unreadableFd_) return failWith(EIO);
    return evcfg::FileOps::read(fd, buffer, count);
  }
  // Consumes one planned result per call; once the list is used up, writes pass through.
  ssize_t write(int fd, const void* buffer, std::size_t count) const override {
    if (nextWrite_ >= writes.size()) return evcfg::FileOps::write(fd, buffer, count);
    const ssize_t step = writes[nextWrite_++];
    if (step < 0) return failWith(static_cast<int>(-step));
    // A positive step caps the count, giving a real short write of at most that many bytes.
    return evcfg::FileOps::write(fd, buffer, std::min(count, static_cast<std::size_t>(step)));
  }
  int rename(const char* from, const char* to) const override {
    return renameError ? failWith(renameError) : evcfg::FileOps::rename(from, to);
  }
  // Only the save's folder is synced with fsync; its data goes with O_DSYNC.
  int fsync(int fd) const override {
    return folderSyncError ? failWith(folderSyncError) : evcfg::FileOps::fsync(fd);
  }

 private:
  static int failWith(int error) {
    errno = error;
    return -1;
  }
  // Mutable because the overridden calls are const.
  mutable std::size_t nextWrite_ = 0;
  mutable int unreadableFd_ = -1;
};

enum class Unreadable { None, Target, Pending };

struct FaultCase {
  const char* name;
  std::vector<ssize_t> writes;
  int renameError;
  int folderSyncError;
  Unreadable unreadable;
  bool load;  // a load instead of a save of kGood over kOther
  std::optional<std::string_view> pendingBefore;
  // The failure text, with {pending}, {target} or {folder} for the paths;
  // "saved" or the loaded text on success.
  std::string_view outcome;
  std::string_view targetAfter;
  std::optional<std::string_view> pendingAfter;
};

// The first case needs a save that carries on after short writes and EINTR; a folder sync failing
// with EINVAL still counts as saved, while EIO after the rename is reported with the target
// already replaced; an unreadable complete pending file leaves both files as they were and the
// load returns the old target.
const FaultCase kFaultCases[] = {
    {"short writes and EINTR are carried on", {5, -EINTR, 1, 9}, 0, 0, Unreadable::None, false,
     std::nullopt, "saved", kGood, std::nullopt},
    {"short write, then a full disk", {5, -ENOSPC}, 0, 0, Unreadable::None, false, std::nullopt,
     "Failed to write {pending} - No space left on device", kOther, std::nullopt},
    {"full disk on the first write", {-ENOSPC}, 0, 0, Unreadable::None, false, std::nullopt,
     "Failed to write {pending} - No space left on device", kOther, std::nullopt},
    {"failed rename", {}, EIO, 0, Unreadable::None, false, std::nullopt,
     "Failed to rename {pending} - Input/output error", kOther, std::nullopt},
    {"folder that cannot be synced", {}, 0, EIO, Unreadable::None, false, std::nullopt,
     "Failed to sync {folder} - Input/output error", kGood, std::nullopt},
    {"file system without folder sync", {}, 0, EINVAL, Unreadable::None, false, std::nullopt, "saved", kGood,
     std::nullopt},
    {"EIO reading a complete pending file", {}, 0, 0, Unreadable::Pending, true, kGood, kOther, kOther, kGood},
    {"EIO reading the target", {}, 0, 0, Unreadable::Target, true, std::nullopt,
     "Failed to read {target} - Input/output error", kOther, std::nullopt},
    {"EIO reading the target, broken pending", {}, 0, 0, Unreadable::Target, true, "<?xml?><zOVU",
     "Failed to read {target} - Input/output error", kOther, std::nullopt},
};

// Replaces only the first occurrence of each mark; no outcome uses a mark twice.
std::string withPaths(std::string text, const std::string& target, const std::string& folder) {
  const std::pair<std::string_view, std::string> paths[] = {
      {"{pending}", target + ".pending"}, {"{target}", target}, {"{folder}", folder}};
  for (const auto& [mark, path] : paths) {
    if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), path);
  }
  return text;
}

TEST_F(ConfigStore, DiskFaultsNeverDamageTheTargetAndAreReported) {
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    fs::remove(pending_);
    // Each case starts from kOther in the target and no pending file unless the case supplies one.
    write(target_, kOther);
    if (c.pendingBefore) write(pending_, *c.pendingBefore);
    FaultyOps ops;
    ops.writes = c.writes;
    ops.renameError = c.renameError;
    ops.folderSyncError = c.folderSyncError;
    if (c.unreadable == Unreadable::Target) ops.unreadablePath = target_;
    if (c.unreadable == Unreadable::Pending) ops.unreadablePath = pending_;
    // Starts as "saved" so that a save returning without throwing matches that outcome.
    std::string outcome = "saved";
    try {
      if (c.load)
        outcome = evcfg::loadConfig(target_, ops);
      else
        evcfg::saveConfigOpaque(target_, kGood, ops);
    } catch (const std::runtime_error& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, withPaths(std::string(c.outcome), target_, dir_.string()));
    EXPECT_EQ(contentOf(target_), std::string(c.targetAfter));
    EXPECT_EQ(contentOf(pending_), c.pendingAfter);
  }
}

// Two documents of different lengths, so that one cut short or mixed
// with the other shows.
std::string fillerDocument(char fill, std::size_t bytes) {
  // The lengths differ (12000 and 20000 fill bytes), so a file mixing both or cut short matches
  // neither.
  return "<?xml?><zOVU><Fill Text=\"" + std::string(bytes, fill) + "\"/></zOVU>";
}

// Saves the two documents in turn until killed. Never returns.
[[noreturn]] void saveForEver(const std::string& target, const std::string& first, const std::string& second,
                              int startedPipe) {
  try {
    const char started = 1;
    // Tells the parent the child is running; _exit skips the test framework's exit handlers, and
    // codes 1 and 2 mark an exception or a failed pipe write.
    if (::write(startedPipe, &started, 1) != 1) ::_exit(2);
    // With odd false at first, the first save writes second, so the target keeps changing.
    for (bool odd = false;; odd = !odd) evcfg::saveConfig(target, odd ? first : second);
  } catch (...) {
    ::_exit(1);
  }
}

TEST_F(ConfigStore, SaverKilledAtAnyMomentLeavesOneWholeDocument) {
  constexpr int kKills = 200;
  const std::string first = fillerDocument('a', 12000);
  const std::string second = fillerDocument('b', 20000);
  // The target already holds a whole document before any kill.
  evcfg::saveConfig(target_, first);
  // Seeded from the gtest random seed, so a failing run's kill delays can be reproduced with the
  // same seed.
  std::mt19937 random(static_cast<unsigned>(testing::UnitTest::GetInstance()->random_seed()));
  std::uniform_int_distribution<int> killDelayUs(0, 3000);
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(kill);
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    // saveForEver never returns, so the child never runs the code below.
    if (saver == 0) saveForEver(target_, first, second, started[1]);
    ::close(started[1]);
    char byte = 0;
    // Blocks until the child has started, so the delay is measured from a running saver.
    EXPECT_EQ(::read(started[0], &byte, 1), 1);
    ::close(started[0]);
    // Picks the moment of the kill within a few saves; it waits for nothing.
    std::this_thread::sleep_for(std::chrono::microseconds(killDelayUs(random)));
    ASSERT_EQ(::kill(saver, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(saver, &status, 0), saver);
    // A saver that exited by itself threw or failed its pipe write, and proves nothing about a
    // kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself: " << status;

    // The load must finish or discard whatever pending file the kill left, so none remains
    // afterwards.
    const std::string loaded = evcfg::loadConfig(target_);
    EXPECT_TRUE(loaded == first || loaded == second) << loaded.size() << " bytes";
    EXPECT_FALSE(fs::exists(pending_));
  }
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
    // fs::remove deletes the link itself or the empty directory, so the next case starts without a
    // pending file.
    fs::remove(pending_);
  }
}

}  // namespace
