// Process entry: the descriptor argument, the core object, start-up, run.

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "dvr_core.h"

namespace {

// The first argument not starting with "-" is the descriptor (atoi: no
// validation) and ends the walk; an option whose second character is 'h'
// before it prints the usage and ends the process.
int parseDescriptor(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') return std::atoi(arg);
    if (arg[1] == 'h') {
      std::fprintf(stderr, "core version %s\nUsage: %s <pipe>\n", DvrCore::kVersion.data(), argv[0]);
      std::exit(0);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Every console line leaves at once, even into a file or a pipe, so the
  // lines before a crash are never lost; a reader that goes away costs
  // lines, not the process.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  const int descriptor = parseDescriptor(argc, argv);
  std::error_code ec;
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) {
    std::fputs("failed to find canonical path", stderr);
    return 1;
  }
  auto* core = new DvrCore(exe.string());
  SetCore(core);
  if (!core->Init(descriptor)) {
    std::fputs("failed to initialize core\n", stderr);
    return 2;
  }
  core->Run();
  delete core;
  SetCore(nullptr);
  return 0;
}
