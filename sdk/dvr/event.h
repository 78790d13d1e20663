// The event record shared by the core and every plug-in.
//
// Everything that moves between the core and a plug-in is one fixed-size
// EventParms record, optionally pointing at a payload. Plug-ins are built
// separately from the core, so this header is a byte-level contract: field
// order, widths and bit values must not change.
//
// Layout on the 32-bit reference target (little-endian MIPS): 184 bytes,
//   0x00 size  0x04 version  0x08 length  0x0C data (4-byte pointer)
//   0x10 source  0x14 requestId  0x18 kind  0x1C flags
//   0x20 tailSize (152)  0x24 tailVersion (1)  0x28..0xB7 tail body
// On a 64-bit host the pointer is 8 bytes wide and naturally aligned: four
// padding bytes follow `length`, `data` sits at 0x10 and every later field
// moves down by 8 (record 192 bytes, tail body at 0x30). The field order is
// the same on both, so code that uses the field names is portable; only
// code that hard-codes offsets is not.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dvr/event_c.h"

namespace ev::core {

// Kind values: one bit each; kKindModifier may be added to any of them.
enum : uint32_t {
  kKindUnspecified = 0x00000,
  kKindVideo = 0x00001,
  kKindAudio = 0x00002,
  kKindAlarm = 0x00004,
  kKindPtz = 0x00008,
  kKindSerial = 0x00010,
  kKindWatchdog = 0x00020,
  kKindLog = 0x00040,
  kKindConfig = 0x00100,
  kKindDecref = 0x00200,
  kKindPos = 0x00400,
  kKindCancel = 0x01000,
  kKindIpc = 0x02000,
  kKindCrypto = 0x08000,
  kKindAnalytic = 0x10000,
};

// Removed by the core whenever it chooses handling by kind.
inline constexpr uint32_t kKindModifier = 0x4000;

// Flag bits of EventParms::flags.
enum : uint32_t {
  kFlagQuery = 0x00000001,   // on log/cancel: ask instead of act
  kFlagText = 0x00000002,    // payload is plain text
  kFlagXml = 0x00000010,     // payload is an XML document as text
  kFlagLive = 0x01000000,    // happening now
  kFlagStored = 0x04000000,  // read back from storage for requestId only
};

// The source word of the core itself; plug-ins carry their id in bits 16..23.
inline constexpr uint32_t kCoreSource = 0x80000000u;

// Record and tail sizes written into every record the core builds.
inline constexpr uint32_t kEventVersion = 1;
inline constexpr uint32_t kTailSize = 152;
inline constexpr uint32_t kTailVersion = 1;
inline constexpr std::size_t kTailBodyBytes = 144;

// Plug-in id (bits 16..23) of a source, plugin or request word.
constexpr uint32_t pluginIdOf(uint32_t word) { return (word >> 16) & 0xFFu; }

// Identity used by matching: the core word itself, or the plug-in id bits.
constexpr uint32_t identityOf(uint32_t word) {
  return word == kCoreSource ? kCoreSource : (word & 0x00FF0000u);
}

// Reference holder of a source word: 0 for the core, else the plug-in id.
constexpr uint32_t holderOf(uint32_t word) {
  return word == kCoreSource ? 0u : pluginIdOf(word);
}

struct EventParms {
  uint32_t size;
  uint32_t version;
  uint32_t length;  // payload bytes; 0 means no payload
#if UINTPTR_MAX > 0xFFFFFFFFu
  uint32_t reserved0;  // keeps `data` naturally aligned on 64-bit hosts
#endif
  void* data;
  uint32_t source;
  uint32_t requestId;
  uint32_t kind;
  uint32_t flags;
  uint32_t tailSize;
  uint32_t tailVersion;
  uint8_t tail[kTailBodyBytes];

  // Tail body accessors; the tail has no alignment guarantee beyond 4.
  uint32_t tailWord(std::size_t index) const {
    uint32_t v;
    std::memcpy(&v, tail + 4 * index, sizeof v);
    return v;
  }
  void setTailWord(std::size_t index, uint32_t v) {
    std::memcpy(tail + 4 * index, &v, sizeof v);
  }
  uint32_t maskedKind() const { return kind & ~kKindModifier; }
};

// An empty record with the header words every builder sets.
inline EventParms makeEvent(uint32_t kind, uint32_t flags, uint32_t source) {
  EventParms e;
  std::memset(&e, 0, sizeof e);
  e.size = sizeof(EventParms);
  e.version = kEventVersion;
  e.tailSize = kTailSize;
  e.tailVersion = kTailVersion;
  e.kind = kind;
  e.flags = flags;
  e.source = source;
  return e;
}

// ---- Typed payload views -------------------------------------------------
// A view is the same record read through the tail layout of its kind; none
// adds data members or virtual functions.

template <uint32_t Flags, uint32_t Kind>
struct XmlEvt : EventParms {
  static constexpr uint32_t kFlags = Flags;
  static constexpr uint32_t kKind = Kind;
  std::string_view xml() const {
    return {static_cast<const char*>(data), data ? length : 0};
  }
};

template <uint32_t Flags, uint32_t Kind>
struct TxtEvt : EventParms {
  static constexpr uint32_t kFlags = Flags;
  static constexpr uint32_t kKind = Kind;
  std::string_view text() const {
    return {static_cast<const char*>(data), data ? length : 0};
  }
};

// Media tail: the layout of DVR_MEDIA_* in dvr/event_c.h (seconds,
// milliseconds, frame type, out bit).
template <uint32_t Flags, uint32_t Kind>
struct MediaBase : EventParms {
  static constexpr uint32_t kFlags = Flags;
  static constexpr uint32_t kKind = Kind;
  uint32_t seconds() const { return tailWord(DVR_MEDIA_SECONDS_OFFSET / 4); }
  uint16_t milliseconds() const {
    uint16_t v;
    std::memcpy(&v, tail + DVR_MEDIA_MILLISECONDS_OFFSET, sizeof v);
    return v;
  }
  unsigned frameType() const { return tail[DVR_MEDIA_FRAME_TYPE_OFFSET] & DVR_MEDIA_FRAME_TYPE_MASK; }
  bool isKeyFrame() const { return frameType() == DVR_MEDIA_KEY_FRAME; }
  bool outBit() const { return (tail[DVR_MEDIA_OUT_OFFSET] & DVR_MEDIA_OUT_BIT) != 0; }
};

template <uint32_t Flags, uint32_t Kind>
struct VideoBase : MediaBase<Flags, Kind> {};
template <uint32_t Flags, uint32_t Kind>
struct AudioBase : MediaBase<Flags, Kind> {};

struct VideoEvt : VideoBase<kFlagLive, kKindVideo> {};
struct VideoOutEvt : VideoEvt {};
struct StoredVideoEvt : VideoBase<kFlagStored, kKindVideo> {};
struct AudioEvt : AudioBase<kFlagLive, kKindAudio> {};
struct AudioOutEvt : AudioEvt {};
struct StoredAudioEvt : AudioBase<kFlagStored, kKindAudio> {};
struct AlarmEvt : XmlEvt<kFlagLive, kKindAlarm> {};
struct StoredAlarmEvt : XmlEvt<kFlagStored, kKindAlarm> {};
struct PTZEvt : XmlEvt<kFlagLive, kKindPtz> {};
struct SerialEvt : TxtEvt<kFlagLive, kKindSerial> {};
struct WatchdogEvt : EventParms {};
struct LogEvt : TxtEvt<kFlagLive, kKindLog> {
  uint32_t level() const { return tailWord(0); }
};
struct StoredLogEvt : XmlEvt<kFlagStored, kKindLog> {};
struct ConfigEvt : XmlEvt<kFlagLive, kKindConfig> {
  bool deliverToSelf() const { return tailWord(0) != 0; }
};
struct POSEvt : TxtEvt<kFlagLive, kKindPos> {};
struct StoredPOSEvt : XmlEvt<kFlagStored, kKindPos> {};
struct AnalyticEvt : XmlEvt<kFlagLive, kKindAnalytic> {
  bool deliverToSelf() const { return tailWord(0) != 0; }
};
struct StoredAnalyticEvt : XmlEvt<kFlagStored, kKindAnalytic> {};

// Out bit of a media record, readable without choosing a view first.
inline bool mediaOutBit(const EventParms& e) {
  return (e.tail[DVR_MEDIA_OUT_OFFSET] & DVR_MEDIA_OUT_BIT) != 0;
}

enum class EventView {
  None,
  VideoEvt, VideoOutEvt, StoredVideoEvt,
  AudioEvt, AudioOutEvt, StoredAudioEvt,
  AlarmEvt, StoredAlarmEvt,
  PTZEvt, SerialEvt, WatchdogEvt,
  LogEvt, StoredLogEvt,
  ConfigEvt,
  POSEvt, StoredPOSEvt,
  AnalyticEvt, StoredAnalyticEvt,
};

// Which typed view reads this record: stored flag first, then the out bit of
// unmodified media kinds, then the live view of the kind.
inline EventView selectView(const EventParms& e) {
  const uint32_t k = e.kind & ~kKindModifier;
  if (e.flags & kFlagStored) {
    switch (k) {
      case kKindVideo: return EventView::StoredVideoEvt;
      case kKindAudio: return EventView::StoredAudioEvt;
      case kKindAlarm: return EventView::StoredAlarmEvt;
      case kKindLog: return EventView::StoredLogEvt;
      case kKindPos: return EventView::StoredPOSEvt;
      case kKindAnalytic: return EventView::StoredAnalyticEvt;
      default: return EventView::None;
    }
  }
  if ((e.kind == kKindVideo || e.kind == kKindAudio) && mediaOutBit(e))
    return e.kind == kKindVideo ? EventView::VideoOutEvt : EventView::AudioOutEvt;
  switch (k) {
    case kKindVideo: return EventView::VideoEvt;
    case kKindAudio: return EventView::AudioEvt;
    case kKindAlarm: return EventView::AlarmEvt;
    case kKindPtz: return EventView::PTZEvt;
    case kKindSerial: return EventView::SerialEvt;
    case kKindWatchdog: return EventView::WatchdogEvt;
    case kKindLog: return EventView::LogEvt;
    case kKindConfig: return EventView::ConfigEvt;
    case kKindPos: return EventView::POSEvt;
    case kKindAnalytic: return EventView::AnalyticEvt;
    default: return EventView::None;
  }
}

// The word used for a kind in log lines (modifier bit already removed).
constexpr const char* kindName(uint32_t k) {
  switch (k) {
    case kKindUnspecified: return "unspecified";
    case kKindVideo: return "video";
    case kKindAudio: return "audio";
    case kKindAlarm: return "alarm";
    case kKindPtz: return "ptz";
    case kKindSerial: return "serial";
    case kKindWatchdog: return "watchdog";
    case kKindLog: return "log";
    case kKindConfig: return "config";
    case kKindDecref: return "decref";
    case kKindPos: return "pos";
    case kKindCancel: return "cancel";
    case kKindIpc: return "ipc";
    case kKindCrypto: return "crypto";
    case kKindAnalytic: return "analytic";
    default: return "unknown";
  }
}

// ---- Event buffers -------------------------------------------------------
// A queued payload lives in one malloc'd block: an 8-byte header, then the
// payload; `data` points just past the header. The last holder frees the
// block with free() on the header address, so plug-ins and the core may
// release it alike. A plug-in whose reference is the last (refCount 1)
// may, instead of posting a decref, take its holder word (evmem::stats
// word 34 + its id), refCount, word 0 and word 17 (by totalSize) down and
// free() the header itself; it must post no decref for that payload after.
struct EventBufferHeader {
  uint32_t totalSize;                // payload length + 8
  std::atomic<uint32_t> refCount;
};

inline constexpr std::size_t kEventBufferHeaderBytes = 8;

inline EventBufferHeader* bufferHeaderOf(const void* data) {
  return reinterpret_cast<EventBufferHeader*>(
      const_cast<char*>(static_cast<const char*>(data)) - kEventBufferHeaderBytes);
}

}  // namespace ev::core

namespace evmem {

// Exported by the core executable: live buffers (word 0), their bytes with
// headers (word 17) and references held per holder id h (word 34 + h; h = 0
// is the core). Changed only by sequentially consistent read-modify-writes.
inline constexpr std::size_t kStatsWords = 290;
inline constexpr std::size_t kLiveBuffers = 0;
inline constexpr std::size_t kLiveBytes = 17;
inline constexpr std::size_t kHolderBase = 34;

extern std::atomic<uint32_t> stats[kStatsWords];

}  // namespace evmem

static_assert(sizeof(std::atomic<uint32_t>) == 4, "atomic counters must be plain words");
static_assert(sizeof(ev::core::EventBufferHeader) == ev::core::kEventBufferHeaderBytes);

#if UINTPTR_MAX == 0xFFFFFFFFu
// The reference target's byte layout is fixed.
static_assert(sizeof(ev::core::EventParms) == 184);
static_assert(offsetof(ev::core::EventParms, length) == 0x08);
static_assert(offsetof(ev::core::EventParms, data) == 0x0C);
static_assert(offsetof(ev::core::EventParms, source) == 0x10);
static_assert(offsetof(ev::core::EventParms, requestId) == 0x14);
static_assert(offsetof(ev::core::EventParms, kind) == 0x18);
static_assert(offsetof(ev::core::EventParms, flags) == 0x1C);
static_assert(offsetof(ev::core::EventParms, tailSize) == 0x20);
static_assert(offsetof(ev::core::EventParms, tailVersion) == 0x24);
static_assert(offsetof(ev::core::EventParms, tail) == 0x28);
static_assert(sizeof(evmem::stats) == 290 * 4);
#else
static_assert(sizeof(ev::core::EventParms) == 192);
static_assert(offsetof(ev::core::EventParms, data) == 0x10);
static_assert(offsetof(ev::core::EventParms, tail) == 0x30);
#endif
static_assert(sizeof(ev::core::VideoOutEvt) == sizeof(ev::core::EventParms));
static_assert(sizeof(ev::core::AnalyticEvt) == sizeof(ev::core::EventParms));

// The C view is the same record: same size, every field at the same offset.
#define DVR_SAME_FIELD(field)                                                   \
  static_assert(offsetof(DvrEventParms, field) == offsetof(ev::core::EventParms, field) && \
                sizeof(DvrEventParms::field) == sizeof(ev::core::EventParms::field))
static_assert(sizeof(DvrEventParms) == sizeof(ev::core::EventParms));
DVR_SAME_FIELD(size);
DVR_SAME_FIELD(version);
DVR_SAME_FIELD(length);
DVR_SAME_FIELD(data);
DVR_SAME_FIELD(source);
DVR_SAME_FIELD(requestId);
DVR_SAME_FIELD(kind);
DVR_SAME_FIELD(flags);
DVR_SAME_FIELD(tailSize);
DVR_SAME_FIELD(tailVersion);
DVR_SAME_FIELD(tail);
#undef DVR_SAME_FIELD
static_assert(ev::core::kTailBodyBytes == DVR_TAIL_BODY_BYTES);
static_assert(ev::core::kTailSize == DVR_TAIL_SIZE && ev::core::kCoreSource == DVR_CORE_SOURCE);
static_assert(ev::core::kKindAnalytic == DVR_KIND_ANALYTIC && ev::core::kKindModifier == DVR_KIND_MODIFIER);
static_assert(ev::core::kFlagLive == DVR_FLAG_LIVE && ev::core::kFlagStored == DVR_FLAG_STORED);
static_assert(ev::core::kEventBufferHeaderBytes == DVR_EVENT_BUFFER_HEADER_BYTES);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DvrEventParms) == 184 && offsetof(DvrEventParms, tail) == 0x28);
#endif
