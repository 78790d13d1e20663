// Intake fuzzer: records a plug-in could post, through eventReceiver, into a
// core with test plug-ins. Each input is a run of 24-byte record headers,
// each followed by its payload:
//   byte 0      the kind, from a table of every kind and a few odd words
//   byte 1      the source: the core, the two plug-in ids, no id, a plug-in
//               thread (search requests), or the word in bytes 20..23
//   byte 2      the data: none, the payload, or a pointer the core never
//               gave out
//   byte 3      bit 0 adds the modifier bit to the kind
//   bytes 4..7  flags, bytes 8..11 request id, bytes 12..15 the payload's
//               length (at most what is left of the input), bytes 16..19
//               tail word 0 (crypto input length, log level, ...)
// Every record must give a result and nothing else: no crash, no buffer
// freed twice, and once the queue is released, no buffer left behind.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "core_harness.h"

using namespace ev::core;

namespace {

constexpr size_t kHeaderBytes = 24;

constexpr uint32_t kKinds[] = {
    kKindUnspecified, kKindVideo, kKindAudio, kKindAlarm, kKindPtz,     kKindSerial,
    kKindWatchdog,    kKindLog,   kKindConfig, kKindDecref, kKindPos,   kKindCancel,
    kKindIpc,         kKindCrypto, kKindAnalytic, kKindVideo | kKindAudio, 0x80000000u, 0xFFFFFFFFu,
};

uint32_t word(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

uint32_t sourceOf(uint8_t selector, uint32_t raw) {
  switch (selector % 6) {
    case 0: return kCoreSource;
    case 1: return FuzzCore::kStorage;
    case 2: return FuzzCore::kViewer;
    case 3: return 0;
    case 4: return 0x0007;  // a plug-in's own thread: no id bits
    default: return raw;
  }
}

// Whatever the core reads just before a pointer it never gave out (where
// its own blocks keep their mark) stays inside memory this harness owns.
constexpr size_t kHeadroom = 64;

void* foreignPointer() {
  alignas(16) static unsigned char block[256];
  std::memset(block, 0, sizeof block);
  return block + kHeadroom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  FuzzCore& harness = FuzzCore::get();
  size_t at = 0;
  while (size - at >= kHeaderBytes) {
    const uint8_t* header = input + at;
    at += kHeaderBytes;
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(word(header + 12), size - at));
    // A writable copy, as large as the record says (crypto works in
    // place), behind zeroed headroom.
    std::vector<char> buffer(kHeadroom + length, '\0');
    std::memcpy(buffer.data() + kHeadroom, input + at, length);
    at += length;

    EventParms record = makeEvent(kKinds[header[0] % std::size(kKinds)], word(header + 4),
                                  sourceOf(header[1], word(header + 20)));
    if (header[3] & 1) record.kind |= kKindModifier;
    record.requestId = word(header + 8);
    record.setTailWord(0, word(header + 16));
    switch (header[2] % 3) {
      case 0: break;
      case 1:
        record.data = buffer.data() + kHeadroom;
        record.length = length;
        break;
      default:
        record.data = foreignPointer();
        record.length = std::min<uint32_t>(length, 128);
        break;
    }
    DvrCore::eventReceiver(&record, nullptr);
    if (harness.core().stopping()) break;
  }
  harness.endInput();
  return 0;
}
