// Parent-stream fuzzer: the bytes a parent daemon sends, through a real
// socket into a core with test plug-ins. The first byte of the input picks
// where the stream is cut into writes, so packets arrive split and merged
// in every way; the rest is the stream. Damaged lengths, parent
// information, stop packets and replies routed to the plug-ins must all
// leave the reader in step and the process whole.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core_harness.h"

namespace {

// The parent's end of a socket the core adopted, once per core.
struct ParentEnd {
  unsigned generation = 0;
  int fd = -1;
  int coreFd = -1;
};

ParentEnd& parentFor(FuzzCore& harness) {
  static ParentEnd parent;
  if (parent.generation == harness.generation()) return parent;
  if (parent.fd >= 0) close(parent.fd);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  parent = {harness.generation(), fds[0], fds[1]};
  DvrCoreTestPeer peer(harness.core());
  peer.adoptParentSocket(fds[1]);
  peer.startReading();
  return parent;
}

size_t unread(int fd) {
  int bytes = 0;
  return ioctl(fd, FIONREAD, &bytes) == 0 ? static_cast<size_t>(bytes) : 0;
}

// Runs the core's io handlers until it has taken every byte written.
void letTheCoreRead(DvrCore& core, const ParentEnd& parent) {
  auto& io = DvrCoreTestPeer(core).io();
  do {
    io.restart();
    io.poll();
  } while (unread(parent.coreFd) != 0 && !core.stopping());
  io.restart();
  io.poll();
}

// Completes whatever packet the input left half-sent, with 0xFF bytes, so
// that every input starts the next one at a packet boundary.
void finishHalfSentPacket(DvrCore& core, const ParentEnd& parent) {
  ipc::PacketReader& reader = DvrCoreTestPeer(core).reader();
  while (reader.fill() != 0 && !core.stopping()) {
    size_t missing = ipc::kHeaderBytes - std::min(reader.fill(), ipc::kHeaderBytes);
    if (missing == 0) {
      const char* buffered = reader.freeSpace().data() - reader.fill();
      missing = ipc::readHeader(buffered).length - reader.fill();
    }
    const std::vector<uint8_t> filler(missing, 0xFF);
    if (write(parent.fd, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size()))
      std::abort();
    letTheCoreRead(core, parent);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1 || size > 64 * 1024) return -1;  // the socket's buffer holds one input
  FuzzCore& harness = FuzzCore::get();
  const ParentEnd& parent = parentFor(harness);
  const size_t piece = 1 + input[0];
  for (size_t at = 1; at < size; at += piece) {
    const size_t bytes = std::min(piece, size - at);
    if (write(parent.fd, input + at, bytes) != static_cast<ssize_t>(bytes)) std::abort();
    letTheCoreRead(harness.core(), parent);
    if (harness.core().stopping()) break;
  }
  finishHalfSentPacket(harness.core(), parent);
  harness.endInput();
  return 0;
}
