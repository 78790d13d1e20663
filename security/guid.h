// Random 128-bit identifiers and initial values from the kernel's random
// source.
//
// All functions are reentrant and have C linkage, and this header is valid
// C99, so plug-ins written in C can call them. Not being able to read
// random bytes fails that one call (a non-zero result, errno set): a
// plug-in's request fails, the process goes on, and no caller ever
// receives a weak value.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Words are kept in the host's byte order; the 16 bytes are random as read,
// without version or variant bits.
typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} _GUID;

#ifdef __cplusplus
static_assert(sizeof(_GUID) == 16);
extern "C" {
#endif

// Fills `guid` with 16 random bytes. Returns 0, or -1 with errno set and
// `guid` untouched.
int CoCreateGuid(_GUID* guid);

// Writes 16 random bytes (one CoCreateGuid value) to `out`. Returns 0, or
// -1 with errno set and `out` untouched.
int GenerateIV16(char* out);

// Writes the 36-character 8-4-4-4-12 lower-case text form and its
// terminating zero to `text`. Returns false, writing nothing, when `size`
// is below 37.
bool GuidToText(const _GUID* guid, char* text, size_t size);

#ifdef __cplusplus
}  // extern "C"

// How the core reads random bytes: getrandom(2) in the product, a failing
// or stingy stand-in in tests.
using RandomSource = ssize_t (*)(void* buffer, size_t length, unsigned flags);

// Fills `out` with `length` bytes (at most 16) from `source`, continuing
// after short reads and interrupted calls; `out` is written only once all
// bytes have arrived. Returns 0, or -1 with errno set (EIO when the
// source reports nothing read without an error).
int readRandomBytes(RandomSource source, void* out, size_t length);
#endif
