#include "guid.h"

#include <err.h>
#include <fcntl.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int openRetrying(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int readGuidFrom(const char* path, _GUID* guid) {
  const int fd = openRetrying(path);
  if (fd < 0) err(EX_IOERR, "CoCreateGuid(): open: %s", path);

  unsigned char bytes[sizeof(_GUID)];
  size_t received = 0;
  while (received < sizeof bytes) {
    const ssize_t n = read(fd, bytes + received, sizeof bytes - received);
    if (n < 0) {
      if (errno == EINTR) continue;
      err(EX_IOERR, "CoCreateGuid(): read: %s", path);
    }
    if (n == 0)
      errx(EX_IOERR, "CoCreateGuid(): read: %s: EOF, got %zd of %zd bytes requested", path,
           static_cast<ssize_t>(received), static_cast<ssize_t>(sizeof bytes));
    received += static_cast<size_t>(n);
  }
  if (close(fd) != 0) warn("CoCreateGuid(): close: %s", path);

  std::memcpy(guid, bytes, sizeof bytes);
  return 0;
}

extern "C" int CoCreateGuid(_GUID* guid) { return readGuidFrom("/dev/urandom", guid); }

extern "C" void GenerateIV16(char* out) {
  _GUID guid;
  CoCreateGuid(&guid);
  std::memcpy(out, &guid, sizeof guid);
}

bool GuidToText(const _GUID& guid, char* text, size_t size) {
  constexpr size_t kTextBytes = 37;
  if (size < kTextBytes) return false;
  std::snprintf(text, size, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return true;
}
