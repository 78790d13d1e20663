/* Small helpers for what most plug-ins do, with C names, header-only:
 * they read the same in C99 and in C++, where the record is
 * ev::core::EventParms. Each is a few lines over the event sink; read them
 * to see the records they post.
 *
 *   dvr_make_event         an empty record with the header words set
 *   dvr_media_time_ms      a media frame's time in milliseconds
 *   dvr_is_key_frame       whether a video frame is a key frame
 *   dvr_decref             gives back a payload kept from OnEvent
 *   dvr_ask_parent         sends one request packet to the parent
 *   dvr_is_search_cancelled  whether a search was cancelled */
#ifndef DVR_HELPERS_H
#define DVR_HELPERS_H

#include <stdlib.h>
#include <string.h>

#include "dvr/parent_packet.h"
#include "dvr/plugin_api.h"

/* A record of `kind` with `flags` from `source` (the whole id word), every
 * other field zero, and the size and version words the core checks. */
static inline DVR_EVENT_RECORD dvr_make_event(uint32_t kind, uint32_t flags, uint32_t source) {
  DVR_EVENT_RECORD record;
  memset(&record, 0, sizeof record);
  record.size = (uint32_t)sizeof record;
  record.version = DVR_EVENT_VERSION;
  record.tailSize = DVR_TAIL_SIZE;
  record.tailVersion = DVR_TAIL_VERSION;
  record.kind = kind;
  record.flags = flags;
  record.source = source;
  return record;
}

/* Seconds and milliseconds of a video or audio record's media tail as
 * one count of milliseconds. */
static inline uint64_t dvr_media_time_ms(const DVR_EVENT_RECORD* event) {
  uint32_t seconds;
  uint16_t milliseconds;
  memcpy(&seconds, event->tail + DVR_MEDIA_SECONDS_OFFSET, sizeof seconds);
  memcpy(&milliseconds, event->tail + DVR_MEDIA_MILLISECONDS_OFFSET, sizeof milliseconds);
  return (uint64_t)seconds * 1000u + milliseconds;
}

/* 1 when a video record's frame type says key frame, else 0. */
static inline int dvr_is_key_frame(const DVR_EVENT_RECORD* event) {
  return (event->tail[DVR_MEDIA_FRAME_TYPE_OFFSET] & DVR_MEDIA_FRAME_TYPE_MASK) ==
         DVR_MEDIA_KEY_FRAME;
}

/* Gives back one reference on `data`, a payload this plug-in kept by
 * returning non-zero from OnEvent. `source` is the whole id word
 * (id << 16): the reference is booked against that holder. Any thread may
 * call it. 0: released; 1: refused, nothing changed. */
static inline int dvr_decref(EventSink sink, uint32_t source, void* data) {
  DVR_EVENT_RECORD record = dvr_make_event(DVR_KIND_DECREF, 0, source);
  record.data = data;
  return sink(&record, NULL);
}

/* Sends the parent one packet: the header (length, a tag carrying this
 * plug-in's id and `own` bits, `type`), then `length` bytes of `payload`.
 * The reply, with the same tag, comes to OnIpcResult. The result is the
 * sink's (0: queued; 1: refused, see the README), or 1 when the packet
 * would exceed 65,536 bytes or there is no memory to build it. */
static inline int dvr_ask_parent(EventSink sink, uint32_t source, uint32_t type, uint32_t own,
                                 const void* payload, uint32_t length) {
  DvrParentPacketHeader header;
  DVR_EVENT_RECORD record;
  char* packet;
  int result;
  if (length > DVR_PARENT_MAX_PACKET_BYTES - DVR_PARENT_HEADER_BYTES) return 1;
  packet = (char*)malloc(DVR_PARENT_HEADER_BYTES + length);
  if (!packet) return 1;
  header.length = DVR_PARENT_HEADER_BYTES + length;
  header.tag = dvr_parent_tag(source, own);
  header.type = type;
  header.reserved = 0;
  memcpy(packet, &header, sizeof header);
  if (length) memcpy(packet + sizeof header, payload, length);
  record = dvr_make_event(DVR_KIND_IPC, 0, source);
  record.data = packet;
  record.length = header.length;
  result = sink(&record, NULL); /* the core copies the packet before it returns */
  free(packet);
  return result;
}

/* 1 when search `requestId` has been cancelled (by its requester, or by a
 * serving thread) and no new request has taken the id since; 0 otherwise.
 * (among the last 1,024 cancels). A serving plug-in asks it between
 * results to stop early. */
static inline int dvr_is_search_cancelled(EventSink sink, uint32_t source, uint32_t requestId) {
  DVR_EVENT_RECORD record = dvr_make_event(DVR_KIND_CANCEL, DVR_FLAG_QUERY, source);
  record.requestId = requestId;
  return sink(&record, NULL) == 1;
}

#endif /* DVR_HELPERS_H */
