/*
 * Produces the machine identifier by running the identity script as a child process, or a fixed
 * SHA-256-derived digit string when that yields nothing. readMachineIdentity decides whether and
 * how to run the script. getCommandOutput spawns the command through SpawnSetup with its standard
 * output on a pipe, collects the pipe with readUntil until end of file or the deadline, and reaps
 * the child with waitForExit. Under an effective uid of 0, unsafeForRoot first checks the script
 * and its folder, and sudo is tried only for other users. The fallback digits are computed once
 * and cached in a function-local static.
 */
#include "machine_id.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "sha2.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string hexDigits(const unsigned char* bytes, size_t count) {
  // Each byte is indexed by four bits at a time, high half first, so 0xA7 becomes "a7" and 32
  // digest bytes become 64 characters.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

std::string computeFallbackDigits() {
  static constexpr char kSeed[] = "dvrcore: no identity script answered on this machine";
  unsigned char digest[SHA256_DIGEST_SIZE];
  // sizeof kSeed - 1 leaves out the terminating NUL, so only the visible characters are hashed,
  // giving the same digits on every run.
  sha256(digest, reinterpret_cast<const unsigned char*>(kSeed), sizeof kSeed - 1);
  return hexDigits(digest, sizeof digest);
}

// Holds the file actions and attributes for one spawn. The constructor fills both and the
// destructor releases them, so copying is deleted to avoid releasing them twice.
class SpawnSetup {
 public:
  explicit SpawnSetup(int outputFd) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the new descriptor, so the O_CLOEXEC pipe end still reaches the
    // child as stdout while the read end does not.
    posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attributes_);
    // Its own process group, so that the deadline kills what it started
    // too; default signal handling, whatever the core ignores.
    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t none;
    sigemptyset(&none);
    // Group 0 makes the child the leader of a new group whose id equals its pid, which kill(-pid,
    // ...) in getCommandOutput relies on.
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                               POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  pid_t spawn(const std::vector<std::string>& argv) const {
    std::vector<char*> words;
    // The strings are never modified; the cast only fits the char* array posix_spawnp takes, and
    // words points into argv for the call's duration.
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, words[0], &actions_, &attributes_, words.data(), environ) == 0 ? pid
                                                                                           : -1;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Reads `fd` to its end; false when the deadline came first.
bool readUntil(int fd, Clock::time_point deadline, std::string& out) {
  char chunk[4096];
  for (;;) {
    // Recomputed on every pass, so retries after EINTR and partial reads share one deadline; less
    // than one millisecond left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;  // end of output (or a broken pipe: ends it too)
    out.append(chunk, static_cast<size_t>(got));
  }
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Why a root core must not run `path`, or empty: it, or its folder, could
// have been changed by somebody other than root or the core's own user.
std::string unsafeForRoot(const std::filesystem::path& path) {
  // A bare name such as "get_id.sh" has no parent path, so the working directory is checked as its
  // folder. The file is checked before the folder, and the first problem found is returned.
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  for (const std::filesystem::path& item : {path, folder}) {
    struct stat status {};
    if (stat(item.c_str(), &status) != 0) return item.string() + " cannot be examined";
    if (status.st_mode & (S_IWGRP | S_IWOTH))
      return item.string() + " is writable by its group or others";
    if (status.st_uid != 0 && status.st_uid != getuid())
      return item.string() + " belongs to user " + std::to_string(status.st_uid);
  }
  return {};
}

bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> getCommandOutput(const std::vector<std::string>& argv,
                                            std::chrono::milliseconds deadline) {
  if (argv.empty()) return std::nullopt;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = SpawnSetup(pipeFds[1]).spawn(argv);
  // The parent closes its write end at once, so end of file arrives only when the child and
  // whatever it started have closed theirs.
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  std::string output;
  const bool finished = readUntil(pipeFds[0], Clock::now() + deadline, output);
  close(pipeFds[0]);
  // The negative pid sends SIGKILL to the child's whole process group; waitForExit then reaps the
  // child either way.
  if (!finished) kill(-pid, SIGKILL);
  const int status = waitForExit(pid);
  // Output is kept only for a normal exit with status 0; a kill, a death by signal or a non-zero
  // status all give nullopt.
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

MachineIdentity readMachineIdentity(const IdentityScript& script) {
  MachineIdentity identity;
  const bool root = geteuid() == 0;
  if (isExecutableFile(script.path)) {
    // A non-empty refusal skips both runs and goes straight to the fallback below.
    identity.refusal = root ? unsafeForRoot(script.path) : std::string();
    if (identity.refusal.empty()) {
      std::optional<std::string> output;
      // A root core already has every right sudo could give.
      if (!root) output = getCommandOutput({"sudo", "-n", script.path}, script.deadline);
      // Runs the script directly when sudo was skipped, failed, timed out or printed nothing; an
      // empty result here also ends in the fallback.
      if (!output || output->empty()) output = getCommandOutput({script.path}, script.deadline);
      if (output) identity.id = std::move(*output);
    }
  }
  if (identity.id.empty()) {
    identity.id = fallbackMachineDigits();
    identity.id.push_back('\n');
  }
  return identity;
}

std::string getMachineId() { return readMachineIdentity().id; }

std::string_view fallbackMachineDigits() {
  // Built once on first call, thread-safely as C++ guarantees for local statics; the returned view
  // stays valid for the rest of the program.
  static const std::string digits = computeFallbackDigits();
  return digits;
}
