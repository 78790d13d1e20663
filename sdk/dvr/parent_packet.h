/* Packets to and from the parent daemon, for C99 and C++ alike.
 *
 * A plug-in asks the parent something by posting an event of kind
 * DVR_KIND_IPC whose payload is one or more whole packets, back to back;
 * the core writes those bytes to the parent unchanged. Every packet, in
 * both directions, starts with this 16-byte header of host byte order
 * words:
 *
 *   0 length    the whole packet in bytes, header included: 16..65,536
 *   4 tag       bits 20..27: the id of the plug-in the packet concerns;
 *               the other bits are the plug-in's own (a request number,
 *               say): the core does not read them, and the parent gives
 *               them back in its reply
 *   8 type      7 and 8 are the parent's own packets to the core; any
 *               other value is a request or a reply, as agreed with the
 *               parent
 *  12 reserved  not read by the core
 *
 * The parent's reply carries the request's tag. The core hands it, whole
 * (header included), to OnIpcResult (or IOCTL code 4) of the plug-in whose
 * id is in bits 20..27 of the tag; a tag naming no loaded plug-in is
 * dropped. A request that is not whole packets is refused with 1: it would
 * desynchronise the parent's stream. */
#ifndef DVR_PARENT_PACKET_H
#define DVR_PARENT_PACKET_H

#include <stddef.h>
#include <stdint.h>

#include "dvr/layout_check.h"

#define DVR_PARENT_HEADER_BYTES 16u
#define DVR_PARENT_MAX_PACKET_BYTES 65536u
#define DVR_PARENT_TYPE_INFO 7u /* the parent's name and version, to the core */
#define DVR_PARENT_TYPE_STOP 8u /* the parent asks the core to stop */
#define DVR_PARENT_TAG_ID_SHIFT 20
#define DVR_PARENT_TAG_ID_MASK 0x0FF00000u

typedef struct DvrParentPacketHeader {
  uint32_t length;
  uint32_t tag;
  uint32_t type;
  uint32_t reserved;
} DvrParentPacketHeader;

/* The tag of a request from the plug-in whose whole id word is `source`
 * (the id in bits 16..23): the id moves to bits 20..27, and `own` keeps
 * its bits 0..19 and 28..31. */
static inline uint32_t dvr_parent_tag(uint32_t source, uint32_t own) {
  return ((source & 0x00FF0000u) << 4) | (own & ~DVR_PARENT_TAG_ID_MASK);
}

/* The plug-in id (1..255) a tag routes to. */
static inline uint32_t dvr_parent_tag_plugin_id(uint32_t tag) {
  return (tag & DVR_PARENT_TAG_ID_MASK) >> DVR_PARENT_TAG_ID_SHIFT;
}

DVR_LAYOUT_CHECK(parent_header_16_bytes, sizeof(DvrParentPacketHeader) == DVR_PARENT_HEADER_BYTES);
DVR_LAYOUT_CHECK(parent_length_at_0, offsetof(DvrParentPacketHeader, length) == 0);
DVR_LAYOUT_CHECK(parent_tag_at_4, offsetof(DvrParentPacketHeader, tag) == 4);
DVR_LAYOUT_CHECK(parent_type_at_8, offsetof(DvrParentPacketHeader, type) == 8);
DVR_LAYOUT_CHECK(parent_reserved_at_12, offsetof(DvrParentPacketHeader, reserved) == 12);

#endif /* DVR_PARENT_PACKET_H */
