// The binary interface between the core and a plug-in library.
//
// A plug-in exports plain C symbols (see plugin_exports.h). Every entry
// point except the three event entry points takes an input and an output
// record; every record starts with its size in bytes and a layout version,
// both written by the caller.
//
// This header reads the same in C99 and in C++: the records are plain C
// structures. In C++ the event record is ev::core::EventParms (dvr/event.h),
// in C the identical DvrEventParms (dvr/event_c.h); DVR_EVENT_RECORD names
// whichever the including language uses.
//
// Offsets in the comments are those of the 32-bit reference target. On a
// 64-bit host pointer fields are 8 bytes and naturally aligned, which moves
// the fields after them (LoadIn 40 bytes, IoctlIn 32, WriteIn 200, ReadIn
// 40); the order of the fields never changes.
#ifndef DVR_PLUGIN_API_H
#define DVR_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

#include "dvr/layout_check.h"

#ifdef __cplusplus
#include "dvr/event.h"
#define DVR_EVENT_RECORD ev::core::EventParms
extern "C" {
#else
#include "dvr/event_c.h"
#define DVR_EVENT_RECORD DvrEventParms
#endif

/* Bits of an interest word. */
#define DVR_INTEREST_CONSUMES_LIVE 0x02000000u  /* receives live events of the family */
#define DVR_INTEREST_ANSWERS_SEARCH 0x04000000u /* serves searches of the family */
#define DVR_PLUGIN_INFO_VERSION 3u

/* IOCTL codes sent by the core. */
#define DVR_IOCTL_RUN_WORKER 1u   /* run the worker loop on this core thread */
#define DVR_IOCTL_CONFIG_EVENT 2u /* a config event for a plug-in without OnEvent */
#define DVR_IOCTL_IPC_REPLY 4u    /* a parent reply for a plug-in without OnIpcResult */

#ifdef __cplusplus
enum : uint32_t {
  kInterestConsumesLive = DVR_INTEREST_CONSUMES_LIVE,
  kInterestAnswersSearch = DVR_INTEREST_ANSWERS_SEARCH,
};
inline constexpr uint32_t kPluginInfoVersion = DVR_PLUGIN_INFO_VERSION;
enum : uint32_t {
  kIoctlRunWorker = DVR_IOCTL_RUN_WORKER,
  kIoctlConfigEvent = DVR_IOCTL_CONFIG_EVENT,
  kIoctlIpcReply = DVR_IOCTL_IPC_REPLY,
};
#endif

// Output record of Load. The core pre-fills size 68, version 3 and zeros.
typedef struct PluginInfo {
  uint32_t size;              // 0: 68
  uint32_t version;           // 4: 3
  uint32_t pluginId;          // 8: id in bits 16..23, or 0x80000000 for none
  uint32_t videoInterest;     // 12
  uint32_t audioInterest;     // 16
  uint32_t alarmInterest;     // 20
  uint32_t ptzInterest;       // 24
  uint32_t serialInterest;    // 28
  uint32_t watchdogInterest;  // 32: sorts the closing order (descending)
  uint32_t logInterest;       // 36
  uint32_t reservedInterest;  // 40
  uint32_t posInterest;       // 44
  uint32_t analyticInterest;  // 48
  uint8_t wantsWorkerThread;  // 52: IOCTL code 1 on a core thread
  uint8_t reserved53;         // 53
  uint8_t wantsAsyncReader;   // 54: Read on a core thread, and searches
  uint8_t wantsWrite;         // 55: events through Write
  uint8_t reserved56[12];     // 56
} PluginInfo;

// The core's event entry point handed to plug-ins; the context is ignored.
typedef int (*EventSink)(DVR_EVENT_RECORD* event, void* context);

typedef struct LoadIn {
  uint32_t size;             // 0: sizeof(LoadIn)
  uint32_t version;          // 4: 4
  uint32_t reserved;         // 8: 0
  EventSink eventSink;       // 12
  const char* machineId;     // 16: not NUL-terminated
  uint32_t machineIdLength;  // 20
} LoadIn;

typedef struct OpenArgs {
  uint32_t size;  // 16
  uint32_t version;
  uint32_t reserved0;
  uint32_t reserved1;
} OpenArgs;

// Input and output of Close; also the output record of Unload.
typedef struct CloseArgs {
  uint32_t size;  // 12
  uint32_t version;
  uint32_t reserved;
} CloseArgs;

typedef struct UnloadIn {
  uint32_t size;  // 8
  uint32_t version;
} UnloadIn;

typedef struct IoctlIn {
  uint32_t size;           // 0: sizeof(IoctlIn)
  uint32_t version;        // 4: 1
  uint32_t code;           // 8: kIoctl*
  uint32_t reserved0;      // 12
  uint32_t reserved1;      // 16
  uint32_t payloadLength;  // 20
  const void* payload;     // 24
} IoctlIn;

typedef struct IoctlOut {
  uint32_t size;  // 0: 28
  uint32_t version;
  uint32_t code;       // 8
  uint32_t reserved0;  // 12
  uint32_t answer;     // 16: the plug-in's answer
  uint32_t reserved1;  // 20
  uint32_t reserved2;  // 24
} IoctlOut;

// Bytes 16.. of WriteIn mirror bytes 8.. of EventParms, field for field.
typedef struct WriteIn {
  uint32_t size;  // 0: sizeof(WriteIn)
  uint32_t version;
  uint32_t reserved0;
  uint32_t reserved1;
  uint32_t length;  // 16
#if UINTPTR_MAX > 0xFFFFFFFFu
  uint32_t reserved2;
#endif
  void* data;  // 20
  uint32_t source;
  uint32_t requestId;
  uint32_t kind;
  uint32_t flags;
  uint32_t tailSize;
  uint32_t tailVersion;
  uint8_t tail[DVR_TAIL_BODY_BYTES];
} WriteIn;

typedef struct WriteOut {
  uint32_t size;  // 0: 24
  uint32_t version;
  uint32_t reserved0;
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t answer;  // 20: the plug-in's answer
} WriteOut;

typedef struct ReadIn {
  uint32_t size;  // 0: sizeof(ReadIn)
  uint32_t version;
  uint32_t reserved0;
  uint8_t async;  // 12: 1
  uint8_t reserved1[3];
  uint32_t payloadLength;  // 16
  const void* payload;     // 20
  uint32_t requestId;      // 24
} ReadIn;

// A search request as a serving plug-in sees it: a copy of the requesting
// record whose `data` points to the request's own copy of the payload.
#ifdef __cplusplus
struct AsyncEvent : ev::core::EventParms {};
#else
typedef DvrEventParms AsyncEvent;
#endif

// Entry point signatures.
typedef int (*LoadFn)(LoadIn*, PluginInfo*);
typedef int (*UnloadFn)(UnloadIn*, CloseArgs*);
typedef int (*OpenFn)(OpenArgs*, OpenArgs*);
typedef int (*CloseFn)(CloseArgs*, CloseArgs*);
typedef int (*OnIpcResultFn)(const char* data, uint32_t length);
typedef int (*OnEventFn)(const DVR_EVENT_RECORD*);
typedef int (*OnSearchFn)(const AsyncEvent*);
typedef int (*ReadFn)(ReadIn*, void*);
typedef int (*WriteFn)(WriteIn*, WriteOut*);
typedef int (*IoctlFn)(IoctlIn*, IoctlOut*);

DVR_LAYOUT_CHECK(plugin_info_68_bytes, sizeof(PluginInfo) == 68);
DVR_LAYOUT_CHECK(plugin_info_wishes_at_52, offsetof(PluginInfo, wantsWorkerThread) == 52);
DVR_LAYOUT_CHECK(write_in_mirrors_the_record,
                 sizeof(WriteIn) - offsetof(WriteIn, length) ==
                     sizeof(DVR_EVENT_RECORD) - offsetof(DVR_EVENT_RECORD, length));
#if UINTPTR_MAX == 0xFFFFFFFFu
DVR_LAYOUT_CHECK(load_in_24_bytes, sizeof(LoadIn) == 24);
DVR_LAYOUT_CHECK(read_in_28_bytes, sizeof(ReadIn) == 28);
#endif

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(PluginInfo) == 68);
static_assert(offsetof(PluginInfo, wantsWorkerThread) == 52);
static_assert(offsetof(PluginInfo, wantsAsyncReader) == 54);
static_assert(offsetof(PluginInfo, wantsWrite) == 55);
static_assert(sizeof(OpenArgs) == 16);
static_assert(sizeof(CloseArgs) == 12);
static_assert(sizeof(UnloadIn) == 8);
static_assert(sizeof(IoctlOut) == 28);
static_assert(offsetof(IoctlOut, answer) == 16);
static_assert(sizeof(WriteOut) == 24);
static_assert(offsetof(WriteOut, answer) == 20);
static_assert(offsetof(WriteIn, length) == 16);
static_assert(sizeof(WriteIn) - offsetof(WriteIn, length) ==
              sizeof(ev::core::EventParms) - offsetof(ev::core::EventParms, length));
static_assert(offsetof(WriteIn, tail) - offsetof(WriteIn, length) ==
              offsetof(ev::core::EventParms, tail) - offsetof(ev::core::EventParms, length));

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(LoadIn) == 24);
static_assert(offsetof(LoadIn, eventSink) == 12);
static_assert(offsetof(LoadIn, machineId) == 16);
static_assert(offsetof(LoadIn, machineIdLength) == 20);
static_assert(sizeof(IoctlIn) == 28);
static_assert(offsetof(IoctlIn, payload) == 24);
static_assert(sizeof(WriteIn) == 192);
static_assert(sizeof(ReadIn) == 28);
static_assert(offsetof(ReadIn, payload) == 20);
static_assert(offsetof(ReadIn, requestId) == 24);
#endif
#endif  // __cplusplus

#endif  // DVR_PLUGIN_API_H
