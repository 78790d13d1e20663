/* The event record as C sees it.
 *
 * DvrEventParms is the same record as the C++ ev::core::EventParms, field
 * for field and byte for byte (dvr/event.h asserts it), so a plug-in written
 * in C99 and one written in C++ exchange the very same bytes with the core.
 * Only the C++ header adds the typed views and helpers; everything here is
 * plain data and constants.
 *
 * Layout on the 32-bit reference target (little-endian MIPS): 184 bytes,
 *   0x00 size  0x04 version  0x08 length  0x0C data (4-byte pointer)
 *   0x10 source  0x14 requestId  0x18 kind  0x1C flags
 *   0x20 tailSize (152)  0x24 tailVersion (1)  0x28..0xB7 tail body
 * On a 64-bit host four padding bytes keep `data` aligned (192 bytes). */
#ifndef DVR_EVENT_C_H
#define DVR_EVENT_C_H

#include <stddef.h>
#include <stdint.h>

/* Kind values: one bit each; DVR_KIND_MODIFIER may be added to any. */
#define DVR_KIND_UNSPECIFIED 0x00000u
#define DVR_KIND_VIDEO 0x00001u
#define DVR_KIND_AUDIO 0x00002u
#define DVR_KIND_ALARM 0x00004u
#define DVR_KIND_PTZ 0x00008u
#define DVR_KIND_SERIAL 0x00010u
#define DVR_KIND_WATCHDOG 0x00020u
#define DVR_KIND_LOG 0x00040u
#define DVR_KIND_CONFIG 0x00100u
#define DVR_KIND_DECREF 0x00200u
#define DVR_KIND_POS 0x00400u
#define DVR_KIND_CANCEL 0x01000u
#define DVR_KIND_IPC 0x02000u
#define DVR_KIND_CRYPTO 0x08000u
#define DVR_KIND_ANALYTIC 0x10000u
#define DVR_KIND_MODIFIER 0x04000u

/* Flag bits of the `flags` word. */
#define DVR_FLAG_QUERY 0x00000001u  /* on log/cancel: ask instead of act */
#define DVR_FLAG_TEXT 0x00000002u   /* payload is plain text */
#define DVR_FLAG_XML 0x00000010u    /* payload is an XML document as text */
#define DVR_FLAG_LIVE 0x01000000u   /* happening now */
#define DVR_FLAG_STORED 0x04000000u /* read back from storage for requestId only */

/* The source word of the core; plug-ins carry their id in bits 16..23. */
#define DVR_CORE_SOURCE 0x80000000u
#define DVR_PLUGIN_ID_OF(word) (((uint32_t)(word) >> 16) & 0xFFu)

#define DVR_EVENT_VERSION 1u
#define DVR_TAIL_SIZE 152u
#define DVR_TAIL_VERSION 1u
#define DVR_TAIL_BODY_BYTES 144

/* Bytes before `data` in an event buffer: total size, then the atomic
 * reference count, one 32-bit word each. */
#define DVR_EVENT_BUFFER_HEADER_BYTES 8

typedef struct DvrEventParms {
  uint32_t size;
  uint32_t version;
  uint32_t length; /* payload bytes; 0 means no payload */
#if UINTPTR_MAX > 0xFFFFFFFFu
  uint32_t reserved0; /* keeps `data` naturally aligned on 64-bit hosts */
#endif
  void* data;
  uint32_t source;
  uint32_t requestId;
  uint32_t kind;
  uint32_t flags;
  uint32_t tailSize;
  uint32_t tailVersion;
  uint8_t tail[DVR_TAIL_BODY_BYTES];
} DvrEventParms;

#if !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#if UINTPTR_MAX == 0xFFFFFFFFu
_Static_assert(sizeof(DvrEventParms) == 184, "the target's record is 184 bytes");
_Static_assert(offsetof(DvrEventParms, data) == 0x0C, "data at 0x0C");
_Static_assert(offsetof(DvrEventParms, tail) == 0x28, "tail body at 0x28");
#else
_Static_assert(sizeof(DvrEventParms) == 192, "the 64-bit record is 192 bytes");
_Static_assert(offsetof(DvrEventParms, tail) == 0x30, "tail body at 0x30");
#endif
#endif

#endif /* DVR_EVENT_C_H */
