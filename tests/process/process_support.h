// Running the core executable as its parent daemon would, for the process
// tests: through the emulator in a cross build, with standard output and
// error in files of the run's folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace dvrtest {

// The emulator that runs target binaries in a cross build (empty natively).
std::vector<std::string> emulator();

struct ProcessRun {
  int status = -1;  // exit status, or 128 + signal
  bool killed = false;  // still running at the deadline, and killed
  std::string out;
  std::string err;
};

std::string readFile(const std::filesystem::path& path);

// Starts `args` (through the emulator) in `cwd` with stdout and stderr in
// out.txt and err.txt there; `keepFd` stays open in the child.
pid_t startProcess(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                   int keepFd = -1);

// Waits for the process; past `deadline` it is killed and the run says so.
ProcessRun finishProcess(pid_t pid, const std::filesystem::path& cwd,
                         std::chrono::seconds deadline = std::chrono::seconds(300));

// Takes write permission from group and others: a core run as root loads
// nothing from a folder, or a file, that they could change, and the umask
// of a run may leave them group-writable.
void keepFromOthers(const std::filesystem::path& path);

// A copy of the core in `folder`, as installed; returns its path.
std::filesystem::path installCoreIn(const std::filesystem::path& folder);

// Copies each sample plug-in (e.g. "LogPI.so") into folder/plugins.
void installSamplePlugins(const std::filesystem::path& folder,
                          std::initializer_list<const char*> names);

// The stand-in parent's command line for a core in `exe`, ended by `how`
// ("--stop-after", "--term-after" or "--disconnect-after") `seconds` after
// the core's first status save; `behaviour` adds options such as
// "--never-read".
std::vector<std::string> standinParentRun(const std::string& exe, const char* how,
                                          const char* seconds,
                                          std::initializer_list<const char*> behaviour = {});

}  // namespace dvrtest
