// Random 128-bit identifiers and initial values from the kernel's random
// source.
//
// Every call opens its own descriptor, so all functions are reentrant. Not
// being able to read random bytes is fatal to the process (exit status 74
// with a message on standard error): callers never see a weak value.
#pragma once

#include <cstddef>
#include <cstdint>

// Words are kept in the host's byte order; the 16 bytes are random as read,
// without version or variant bits.
struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(_GUID) == 16);

// Fills `guid` from "/dev/urandom". Returns 0 (failures end the process).
extern "C" int CoCreateGuid(_GUID* guid);

// Writes 16 random bytes (one CoCreateGuid value) to `out`.
extern "C" void GenerateIV16(char* out);

// Writes the 36-character 8-4-4-4-12 lower-case text form and its
// terminating zero to `text`. Returns false, writing nothing, when `size`
// is below 37.
bool GuidToText(const _GUID& guid, char* text, size_t size);

// CoCreateGuid on a random source of the caller's choice; the fatal
// messages name `path`.
int readGuidFrom(const char* path, _GUID* guid);
