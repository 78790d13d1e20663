/* ask_parent: in Open, sends the parent two bare payloads (no packet
 * header) and then one proper request, and prints what the sink answered;
 * prints the reply its OnIpcResult receives, header and payload. */
#include <stdio.h>
#include <string.h>

#include <dvr/parent_packet.h>
#include <dvr/plugin_exports.h>

#define MY_SOURCE (0x70u << 16)

static EventSink sink;

/* post is the only way this plug-in sends; it wraps the given bytes in one IPC event record and
   returns the sink's answer unchanged for Open to print. */
static int post(const void* bytes, uint32_t length) {
  DvrEventParms request;
  /* Zeroing first leaves every field not set below at 0, since the record is then sent as a whole. */
  memset(&request, 0, sizeof request);
  request.size = sizeof request;
  request.version = DVR_EVENT_VERSION;
  request.tailSize = DVR_TAIL_SIZE;
  request.tailVersion = DVR_TAIL_VERSION;
  request.kind = DVR_KIND_IPC;
  request.source = MY_SOURCE;
  request.data = (void*)bytes;
  request.length = length;
  /* sink is only set in Load, so post works only after Load has run. */
  return sink(&request, NULL);
}

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = MY_SOURCE;
  return 0;
}
DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out) { (void)in; (void)out; return 0; }
DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out) { (void)in; (void)out; return 0; }

DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out) {
  static const char first[] = "hello parent, what is the time?";
  static const char second[] = "another bare payload of text";
  struct {
    DvrParentPacketHeader header;
    char payload[4];
  } request = {{sizeof request, 0, 1, 0}, {'p', 'i', 'n', 'g'}};
  (void)in;
  (void)out;
  /* The tag carries this plug-in's source and 0x123; OnIpcResult reads the id back out of a
     reply's tag with dvr_parent_tag_plugin_id. */
  request.header.tag = dvr_parent_tag(MY_SOURCE, 0x123);
  /* sizeof first - 1 drops the terminating NUL, so this bare payload is exactly 31 bytes of text
     with no header. */
  fprintf(stderr, "ask_parent: bare payload answered %d\n", post(first, sizeof first - 1));
  fprintf(stderr, "ask_parent: second bare payload answered %d\n", post(second, sizeof second - 1));
  /* sizeof request covers the header and the four bytes of "ping", with no NUL; that same size is
     the header's length word. */
  fprintf(stderr, "ask_parent: request answered %d\n", post(&request, sizeof request));
  return 0;
}

DVR_PLUGIN_EXPORT int OnIpcResult(const char* packet, uint32_t length) {
  DvrParentPacketHeader header;
  /* Checked before the copy, because a shorter reply cannot fill the header and length - sizeof
     header would wrap around as an unsigned value. */
  if (length < sizeof header) {
    fprintf(stderr, "ask_parent: reply of %u bytes, shorter than a header\n", (unsigned)length);
    return 0;
  }
  /* Copied rather than cast, since packet need not be aligned for the header's words. */
  memcpy(&header, packet, sizeof header);
  fprintf(stderr, "ask_parent: reply of %u bytes, length word %u, tag %08x (id %02x), type %u, payload %.*s\n",
          (unsigned)length, (unsigned)header.length, (unsigned)header.tag,
          (unsigned)dvr_parent_tag_plugin_id(header.tag), (unsigned)header.type,
          (int)(length - sizeof header), packet + sizeof header);
  return 0;
}
