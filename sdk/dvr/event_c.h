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

#include "dvr/layout_check.h"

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

/* A stream (of video or audio frames) is the whole source word: the
 * plug-in id in bits 16..23 and the plug-in's own stream number in the
 * other bits. The core aligns each stream on key frames and starts it
 * again on a key frame after 60 idle seconds, keyed by that word: give each
 * camera or microphone a word of its own and keep it for the stream's
 * life. */
#define DVR_STREAM_SOURCE(id, stream) ((((uint32_t)(id) & 0xFFu) << 16) | ((uint32_t)(stream) & 0xFF00FFFFu))

/* The media tail of video and audio records, offsets into `tail`:
 *   4..7   seconds of the frame's time (uint32_t)
 *   8..9   milliseconds within that second (uint16_t)
 *   10     bits 0..1: frame type, 1 = key frame
 *   11     bit 0x20: the out bit, a frame on its way out (VideoOutEvt,
 *          AudioOutEvt in C++) rather than a live input
 * Bytes 0..3 and 12.. are not read by the core. The tail has no alignment
 * beyond 4 bytes: copy words out with memcpy. */
#define DVR_MEDIA_SECONDS_OFFSET 4
#define DVR_MEDIA_MILLISECONDS_OFFSET 8
#define DVR_MEDIA_FRAME_TYPE_OFFSET 10
#define DVR_MEDIA_FRAME_TYPE_MASK 0x03u
#define DVR_MEDIA_KEY_FRAME 1u
#define DVR_MEDIA_OUT_OFFSET 11
#define DVR_MEDIA_OUT_BIT 0x20u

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

#if UINTPTR_MAX == 0xFFFFFFFFu
DVR_LAYOUT_CHECK(event_record_184_bytes, sizeof(DvrEventParms) == 184);
DVR_LAYOUT_CHECK(event_data_at_0x0c, offsetof(DvrEventParms, data) == 0x0C);
DVR_LAYOUT_CHECK(event_source_at_0x10, offsetof(DvrEventParms, source) == 0x10);
DVR_LAYOUT_CHECK(event_tail_at_0x28, offsetof(DvrEventParms, tail) == 0x28);
#else
DVR_LAYOUT_CHECK(event_record_192_bytes, sizeof(DvrEventParms) == 192);
DVR_LAYOUT_CHECK(event_tail_at_0x30, offsetof(DvrEventParms, tail) == 0x30);
#endif

#endif /* DVR_EVENT_C_H */
