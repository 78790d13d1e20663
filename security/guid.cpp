/*
 * Reads random bytes from a given source into a 16-byte local buffer, copies them out only once
 * all have arrived, and formats a _GUID as text.
 */
#include "guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int readRandomBytes(RandomSource source, void* out, size_t length) {
  unsigned char bytes[sizeof(_GUID)];
  if (length > sizeof bytes) {
    errno = EINVAL;
    return -1;
  }
  size_t received = 0;
  while (received < length) {
    const ssize_t n = source(bytes + received, length - received, 0);
    // An interrupted call is retried, and after a short read the next call asks only for the bytes
    // still missing.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    received += static_cast<size_t>(n);
  }
  std::memcpy(out, bytes, length);
  return 0;
}

extern "C" int CoCreateGuid(_GUID* guid) { return readRandomBytes(&getrandom, guid, sizeof *guid); }

extern "C" int GenerateIV16(char* out) { return readRandomBytes(&getrandom, out, sizeof(_GUID)); }

extern "C" bool GuidToText(const _GUID* guid, char* text, size_t size) {
  constexpr size_t kTextBytes = 37;
  if (guid == nullptr || text == nullptr || size < kTextBytes) return false;
  // The Data4 bytes promote to int and print as two hex digits each; the text is 36 characters and
  // a terminating zero.
  std::snprintf(text, size, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(guid->Data1), static_cast<unsigned>(guid->Data2),
                static_cast<unsigned>(guid->Data3), guid->Data4[0], guid->Data4[1], guid->Data4[2],
                guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
  return true;
}
