// DetransformBuffer over untrusted bytes, in every layout.
//
// Input byte 0 chooses the setup: bit 0 compression, bit 1 encryption,
// bit 2 counted padding, bits 3..7 the work-buffer slack beyond the input
// length in 16-byte steps. The rest is the transformed input. The work
// buffer is an exact-size heap block, so the address sanitizer reports any
// byte read or written past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "transformer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t setup = data[0];
  const size_t inputBytes = size - 1;
  const size_t capacity = inputBytes + 16 * (setup >> 3);

  CVarrelEncryptor transformer((setup & 1) != 0, (setup & 2) != 0);
  transformer.zeroPadding = (setup & 4) == 0;
  std::vector<unsigned char> input(data + 1, data + size);
  std::vector<unsigned char> work(capacity);
  transformer.buffer = work.data();
  transformer.capacity = static_cast<uint32_t>(capacity);

  uint32_t length = static_cast<uint32_t>(inputBytes);
  int32_t error = 0;
  int zlibCode = 0;
  const unsigned char* result = transformer.DetransformBuffer(input.data(), length, error, zlibCode);

  // A result must lie inside the work buffer, and failures must say why.
  if (result == nullptr) {
    if (error == 0 || length != 0) __builtin_trap();
    return 0;
  }
  if (error != 0 || result < work.data() || result + length > work.data() + work.size()) __builtin_trap();
  return 0;
}
