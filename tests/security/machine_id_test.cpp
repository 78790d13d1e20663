/*
 * Tests readMachineIdentity, which returns an identity script's output or the fallback digits when
 * the script gives no answer, and getCommandOutput, which captures a command's whole output. The
 * fixture makes a per-process folder under the temp directory, writes shell scripts into it with
 * chosen permissions, and removes it in TearDown. stderrOf points file descriptor 2 at a file
 * while a callable runs, so a test can require that failing scripts leave nothing on standard
 * error.
 */
#include "machine_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private folder with scripts, removed afterwards.
class MachineIdTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time from sharing a
    // folder.
    dir_ = fs::temp_directory_path() / ("machine_id_test." + std::to_string(getpid()));
    fs::create_directories(dir_);
    // The folder itself is owner-only; the cases vary only the permissions of each script.
    fs::permissions(dir_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body,
                     fs::perms perms = fs::perms::owner_all) {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before its permissions change.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, perms);
    return path.string();
  }

  // The fallback comes back as the digits followed by a newline, the same form a script's printed
  // line takes.
  static std::string fallback() { return std::string(fallbackMachineDigits()) + "\n"; }

  fs::path dir_;
};

// What the process wrote on its standard error while `body` ran.
template <class Body>
std::string stderrOf(const fs::path& file, Body body) {
  // Flushing first sends output already buffered to the real standard error instead of the capture
  // file.
  std::fflush(stderr);
  // The duplicate keeps the original standard error so it can be restored afterwards.
  const int saved = dup(STDERR_FILENO);
  FILE* capture = std::fopen(file.c_str(), "w");
  dup2(fileno(capture), STDERR_FILENO);
  body();
  // Flushing again before restoring makes sure everything written by body lands in the capture
  // file.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::fclose(capture);
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MachineIdTest, OutputIsKeptByteForByte) {
  // The trailing newline printed by the script is kept in the result, not stripped.
  const IdentityScript abc{script("abc.sh", "printf 'abc\\n'"), 5s};
  EXPECT_EQ(readMachineIdentity(abc).id, "abc\n");
}

// Every way a script can fail to answer gives the fallback, within the
// deadline, with nothing on standard error.
TEST_F(MachineIdTest, ScriptsThatDoNotAnswerGiveTheFallback) {
  struct Case {
    const char* what;
    std::string path;
    bool refused;  // a warning says why the script was not run
    bool onlyAsRoot;
  };
  const Case cases[] = {
      {"missing", (dir_ / "absent.sh").string(), false, false},
      {"not executable", script("plain.sh", "echo id", fs::perms::owner_read), false, false},
      {"writable by others", script("open.sh", "echo id", fs::perms::all), true, true},
      {"exits 1 after printing", script("fails.sh", "echo id; echo oops >&2; exit 1"), false,
       false},
      {"hangs", script("hangs.sh", "echo id; echo waiting >&2; sleep 60"), false, false},
  };
  for (const Case& c : cases) {
    // The writable-by-others case runs only with effective user id 0 and is skipped otherwise.
    if (c.onlyAsRoot && geteuid() != 0) continue;
    MachineIdentity identity;
    const auto start = std::chrono::steady_clock::now();
    const std::string err = stderrOf(dir_ / "stderr.txt", [&] {
      // The 300 ms deadline is far below the hanging script's 60 s sleep, so the 10 s bound shows
      // that the script was cut off.
      identity = readMachineIdentity({c.path, 300ms});
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.what;  // not the 60 s
    EXPECT_EQ(identity.id, fallback()) << c.what;
    // Only the writable-by-others case is expected to come back with a refusal message.
    EXPECT_EQ(!identity.refusal.empty(), c.refused) << c.what << ": " << identity.refusal;
    // The scripts write "oops" and "waiting" to standard error, so an empty capture shows that
    // their errors are not passed through.
    EXPECT_EQ(err, "") << c.what;
  }
}

// The default script path is scripts/get_id.sh relative to the working folder, so the test changes
// into the fixture folder.
TEST_F(MachineIdTest, TheDefaultScriptIsLookedForInTheWorkingFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  // No scripts folder exists yet, so this call gives the fallback.
  const std::string fallbackId = readMachineIdentity().id;
  fs::create_directories(dir_ / "scripts");
  fs::permissions(dir_ / "scripts", fs::perms::owner_all);
  script("scripts/get_id.sh", "printf site-id");
  const std::string siteId = readMachineIdentity().id;
  // The working folder is restored before any check, so later tests run from where they started.
  fs::current_path(previous);
  EXPECT_EQ(fallbackId, fallback());
  // printf without a newline gives exactly "site-id", with nothing appended.
  EXPECT_EQ(siteId, "site-id");
  EXPECT_EQ(fallbackMachineDigits().size(), 64u);
  // The fallback is 64 lower-case hex digits.
  EXPECT_EQ(fallbackMachineDigits().find_first_not_of("0123456789abcdef"), std::string_view::npos);
}

TEST_F(MachineIdTest, LongOutputIsReadWhole) {
  // 10,000 'x' followed by one 'y': the total length and the position of the only non-'x' byte
  // show that nothing was cut off or repeated.
  const std::string big = script("big.sh", "head -c 10000 /dev/zero | tr '\\000' x; printf y");
  const auto out = getCommandOutput({big}, 5s);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 10001u);
  EXPECT_EQ(out->find_first_not_of('x'), 10000u);
}

}  // namespace
