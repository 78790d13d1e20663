#include "process_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace dvrtest {

std::vector<std::string> emulator() {
  // The build put "|" between the emulator's words.
  std::vector<std::string> words;
  const std::string all = DVR_EMULATOR;
  for (std::size_t start = 0; start < all.size();) {
    // find returns npos when no "|" is left, and the min clamps it to the end; for "a||b" the
    // empty word between the bars is skipped, giving {"a","b"}, and an empty setting gives no
    // words.
    const std::size_t end = std::min(all.find('|', start), all.size());
    if (end > start) words.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t startProcess(const std::vector<std::string>& args, const fs::path& cwd, int keepFd) {
  std::vector<std::string> words = emulator();
  words.insert(words.end(), args.begin(), args.end());
  const pid_t pid = fork();
  // The parent gets the child's pid, or -1 if fork failed, and returns at once.
  if (pid != 0) return pid;
  setpgid(0, 0);  // one group: a run killed at its deadline takes the core along
  // The codes 126 for setup failures and 127 for a failed exec let finishProcess tell them apart
  // from the program's own status.
  if (chdir(cwd.c_str()) != 0) _exit(126);
  if (!freopen("/dev/null", "r", stdin) || !freopen("out.txt", "w", stdout) ||
      !freopen("err.txt", "w", stderr))
    _exit(126);
  // Closes inherited descriptors 3 to 255 so the child holds no test files or pipes open, except
  // keepFd, which a caller can pass down on purpose.
  for (int fd = 3; fd < 256; ++fd)
    if (fd != keepFd) close(fd);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

ProcessRun finishProcess(pid_t pid, const fs::path& cwd, std::chrono::seconds deadline) {
  ProcessRun run;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      // Its children (the core under the stand-in parent) go with it.
      kill(-pid, SIGKILL);
      // A blocking wait after the kill reaps the child, so the status is read from a finished
      // process.
      waitpid(pid, &status, 0);
      run.killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A death by signal is mapped as a shell would map it: SIGKILL, signal 9, gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readFile(cwd / "out.txt");
  run.err = readFile(cwd / "err.txt");
  return run;
}

void keepFromOthers(const fs::path& path) {
  fs::permissions(path, fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

fs::path installCoreIn(const fs::path& folder) {
  const fs::path exe = folder / "core";
  // copy_file without overwrite throws if folder already has a core, so each call needs a fresh
  // folder.
  fs::copy_file(DVR_CORE_BINARY, exe);
  keepFromOthers(folder);
  keepFromOthers(exe);
  return exe;
}

void installSamplePlugins(const fs::path& folder, std::initializer_list<const char*> names) {
  fs::create_directories(folder / "plugins");
  keepFromOthers(folder / "plugins");
  for (const char* name : names) {
    fs::copy_file(fs::path(DVR_SAMPLE_PLUGIN_DIR) / name, folder / "plugins" / name);
    keepFromOthers(folder / "plugins" / name);
  }
}

std::vector<std::string> standinParentRun(const std::string& exe, const char* how,
                                          const char* seconds,
                                          std::initializer_list<const char*> behaviour) {
  // The clock starts once the core has saved its status, so a slow start
  // (sanitizers, emulation) never meets the stop before it can take it.
  std::vector<std::string> args = {DVR_STANDIN_PARENT, how, seconds, "--ready-file", "core.xml"};
  args.insert(args.end(), behaviour.begin(), behaviour.end());
  for (const std::string& word : emulator()) args.insert(args.end(), {"--wrapper", word});
  // Everything after "--" is the command line of the core.
  args.insert(args.end(), {"--", exe});
  return args;
}

}  // namespace dvrtest
