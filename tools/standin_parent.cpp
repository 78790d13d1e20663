// standin_parent: plays the parent daemon for the core.
//
//   standin_parent [options] [--] CORE [ARGS...]
//
// Creates a socketpair, starts CORE with the child's descriptor number as
// its last argument, sends the parent information packet, answers every
// request packet with a reply (same tag, type 1, payload echoed), and
// optionally ends the run by a stop packet, a SIGTERM or a disconnect.
// Prints one line per received packet with --verbose, and a summary; exits
// with the core's exit status (or 128 + signal).
//
// Options:
//   --name TEXT / --version TEXT   parent information fields
//   --background                   adds the "Background:true" field
//   --stop-after SECONDS           then send the stop packet (type 8)
//   --term-after SECONDS           then send SIGTERM to the core
//   --disconnect-after SECONDS     then close the parent's end
//   --ready-file FILE              count the times above from the moment
//                                  FILE is (re)written, e.g. the core.xml
//                                  the core saves once it runs
//   --wrapper PROGRAM              run CORE through PROGRAM (an emulator);
//                                  may be given several times, in order
//   --user NAME                    once the core is started, and before
//                                  it runs, take NAME's user and group, as
//                                  a parent daemon running as NAME whose
//                                  core starts as root would (needs root)
//   --verbose                      one line per packet received
//   --never-read                   never read the core's requests, as a
//                                  parent that hangs would
//   --garbage                      every 20 ms, send damaged headers and
//                                  packets of random tags and types
//   -h, --help                     print the options and exit 0

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "packet_reader.h"

namespace {

struct Options {
  std::string name = "standin_parent";
  std::string version = "1.0";
  bool background = false;
  double stopAfter = -1;
  double termAfter = -1;
  double disconnectAfter = -1;
  bool verbose = false;
  bool neverRead = false;
  bool garbage = false;
  std::string readyFile;
  std::string user;
  std::vector<std::string> wrapper;
  std::vector<std::string> command;
};

// Modification time of `path` in nanoseconds, 0 when it does not exist.
int64_t modifiedNs(const std::string& path) {
  struct stat status {};
  if (path.empty() || stat(path.c_str(), &status) != 0) return 0;
  return int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
}

constexpr const char* kUsage =
    "usage: standin_parent [--name T] [--version T] [--background] "
    "[--stop-after S|--term-after S|--disconnect-after S] [--ready-file F] [--wrapper P]... "
    "[--user NAME] [--verbose] [--never-read] [--garbage] [--] CORE [ARGS...]\n";

constexpr const char* kOptions =
    "  --name TEXT, --version TEXT  parent information fields\n"
    "  --background                 adds the \"Background:true\" field\n"
    "  --stop-after SECONDS         then send the stop packet\n"
    "  --term-after SECONDS         then send SIGTERM to the core\n"
    "  --disconnect-after SECONDS   then close the parent's end\n"
    "  --ready-file FILE            count the times above from the moment FILE is (re)written\n"
    "  --wrapper PROGRAM            run CORE through PROGRAM (an emulator); repeatable\n"
    "  --user NAME                  take NAME's identity once the core is started, before it runs\n"
    "  --verbose                    one line per packet received\n"
    "  --never-read                 never read the core's requests\n"
    "  --garbage                    every 20 ms, send damaged headers and random packets\n"
    "  -h, --help                   print this and exit\n";

[[noreturn]] void usage() {
  std::fputs(kUsage, stderr);
  std::exit(64);
}

[[noreturn]] void help() {
  std::fputs(kUsage, stdout);
  std::fputs(kOptions, stdout);
  std::exit(0);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  int i = 1;
  auto value = [&]() -> std::string {
    if (i + 1 >= argc) usage();
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "-h" || arg == "--help") help();
    if (arg.rfind("--", 0) != 0) break;
    if (arg == "--name") options.name = value();
    else if (arg == "--version") options.version = value();
    else if (arg == "--background") options.background = true;
    else if (arg == "--stop-after") options.stopAfter = std::atof(value().c_str());
    else if (arg == "--term-after") options.termAfter = std::atof(value().c_str());
    else if (arg == "--disconnect-after") options.disconnectAfter = std::atof(value().c_str());
    else if (arg == "--ready-file") options.readyFile = value();
    else if (arg == "--wrapper") options.wrapper.push_back(value());
    else if (arg == "--user") options.user = value();
    else if (arg == "--verbose") options.verbose = true;
    else if (arg == "--never-read") options.neverRead = true;
    else if (arg == "--garbage") options.garbage = true;
    else usage();
  }
  for (; i < argc; ++i) options.command.push_back(argv[i]);
  if (options.command.empty()) usage();
  return options;
}

std::vector<char> makePacket(uint32_t tag, uint32_t type, const void* payload, size_t length) {
  std::vector<char> packet(ipc::kHeaderBytes + length);
  const ipc::PacketHeader header{static_cast<uint32_t>(packet.size()), tag, type, 0};
  std::memcpy(packet.data(), &header, sizeof header);
  if (length) std::memcpy(packet.data() + ipc::kHeaderBytes, payload, length);
  return packet;
}

bool sendAll(int fd, const std::vector<char>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One piece of garbage for the core's reader. Damaged headers come alone
// and packets are filled with 0xFF bytes, so wherever the reader resumes
// after dropping what it had buffered, it reads an impossible length: no
// piece can turn into a stop packet or the parent's information.
std::vector<char> garbagePiece(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  const uint32_t pick = seed >> 16;
  constexpr uint32_t kBadLengths[] = {0, 15, 65537, 0xFFFFFFFFu};
  if (pick % 3 == 0) {
    const ipc::PacketHeader header{kBadLengths[pick % 4], pick, pick % 7, 0};
    std::vector<char> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
  }
  const uint32_t type = pick % 2 ? 1 + pick % 6 : 9 + pick % 100;  // never 7 or 8
  const std::vector<char> payload(pick % 1000, '\xFF');
  return makePacket(seed, type, payload.data(), payload.size());
}

// The core reads its parent's user when it starts: with --user it must not
// run before this process has taken that user, so it waits for `gate` to
// close (gate[1], held by this process only).
pid_t startCore(const Options& options, int childEnd, const int gate[2]) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (gate[0] >= 0) {
    close(gate[1]);
    char none;
    while (read(gate[0], &none, 1) > 0) {
    }
  }
  std::vector<std::string> args = options.wrapper;
  args.insert(args.end(), options.command.begin(), options.command.end());
  args.push_back(std::to_string(childEnd));
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  std::perror("standin_parent: exec");
  _exit(127);
}

// False when NAME's identity could not be taken.
bool becomeUser(const std::string& name) {
  const passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) return false;
  const gid_t gid = entry->pw_gid;
  const uid_t uid = entry->pw_uid;
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

int exitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    std::perror("standin_parent: socketpair");
    return 1;
  }
  const int parentEnd = pair[0];
  fcntl(parentEnd, F_SETFD, FD_CLOEXEC);
  const int64_t readyBefore = modifiedNs(options.readyFile);
  int gate[2] = {-1, -1};
  if (!options.user.empty() && pipe2(gate, O_CLOEXEC) != 0) {
    std::perror("standin_parent: pipe");
    return 1;
  }
  const pid_t core = startCore(options, pair[1], gate);
  close(pair[1]);
  if (!options.user.empty()) {
    close(gate[0]);
    if (!becomeUser(options.user)) {
      std::fprintf(stderr, "standin_parent: cannot become %s\n", options.user.c_str());
      kill(core, SIGKILL);
      return 1;
    }
    close(gate[1]);
  }

  std::string info = options.name + '\0' + options.version + '\0';
  if (options.background) info += std::string("Background:true") + '\0';
  sendAll(parentEnd, makePacket(0, ipc::kTypeParentInfo, info.data(), info.size()));

  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  bool ready = options.readyFile.empty();
  auto due = [&](double seconds) {
    if (!ready && modifiedNs(options.readyFile) != readyBefore) {
      ready = true;
      start = Clock::now();
    }
    return ready && seconds >= 0 &&
           Clock::now() - start >= std::chrono::duration<double>(seconds);
  };
  ipc::PacketReader reader;
  uint32_t garbageSeed = 1;
  auto nextGarbage = Clock::now();
  uint64_t packets = 0;
  uint64_t bytes = 0;
  bool connected = true;
  bool acted = false;
  int status = 0;
  for (;;) {
    if (waitpid(core, &status, WNOHANG) == core) break;
    if (!acted && due(options.stopAfter)) {
      sendAll(parentEnd, makePacket(0, ipc::kTypeStop, nullptr, 0));
      acted = true;
    }
    if (!acted && due(options.termAfter)) {
      kill(core, SIGTERM);
      acted = true;
    }
    if (!acted && due(options.disconnectAfter)) {
      close(parentEnd);
      connected = false;
      acted = true;
    }
    if (!connected || options.neverRead) usleep(10000);
    if (connected && options.garbage && Clock::now() >= nextGarbage) {
      for (int piece = 0; piece < 8; ++piece) sendAll(parentEnd, garbagePiece(garbageSeed));
      nextGarbage = Clock::now() + std::chrono::milliseconds(20);
    }
    if (!connected || options.neverRead) continue;
    pollfd fd{parentEnd, POLLIN, 0};
    if (poll(&fd, 1, 20) <= 0) continue;
    const auto space = reader.freeSpace();
    const ssize_t n = ::recv(parentEnd, space.data(), space.size(), 0);
    if (n <= 0) {
      close(parentEnd);
      connected = false;
      continue;
    }
    reader.consume(
        static_cast<size_t>(n),
        [&](std::string_view packet) {
          const ipc::PacketHeader header = ipc::readHeader(packet.data());
          ++packets;
          bytes += packet.size();
          if (options.verbose)
            std::printf("parent: request tag=%08x type=%u length=%u\n", header.tag, header.type,
                        header.length);
          const std::string_view payload = packet.substr(ipc::kHeaderBytes);
          sendAll(parentEnd, makePacket(header.tag, 1, payload.data(), payload.size()));
        },
        [&](ipc::PacketReader::Damage) { std::fprintf(stderr, "parent: bad packet length\n"); });
  }
  if (connected) close(parentEnd);
  std::printf("parent: received %llu request(s), %llu byte(s); core exit status %d\n",
              static_cast<unsigned long long>(packets), static_cast<unsigned long long>(bytes),
              exitStatusOf(status));
  return exitStatusOf(status);
}
