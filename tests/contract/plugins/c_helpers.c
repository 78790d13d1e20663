/* c_helpers: the SDK's C helpers against the core. On the first status
 * document it reads a media tail it wrote itself, keeps the document's
 * payload, asks the parent, and cancels and queries a search; on Close
 * it gives the payload back with dvr_decref, twice. */
#include <stdio.h>
#include <string.h>

#include <dvr/helpers.h>
#include <dvr/plugin_exports.h>

#define MY_SOURCE (0x71u << 16)
#define SEARCH_ID 0x71000005u

static EventSink sink;
/* The first status document's payload; once set, OnEvent ignores every later event, and Close
   gives it back. */
static void* kept;

/* The frame is built and read back here only and is never posted to the sink. */
static void mediaTail(void) {
  DvrEventParms frame = dvr_make_event(DVR_KIND_VIDEO, DVR_FLAG_LIVE, DVR_STREAM_SOURCE(0x71, 2));
  const uint32_t seconds = 12;
  const uint16_t milliseconds = 345;
  /* The tail fields sit at byte offsets, so they are written with memcpy, seconds and milliseconds
     apart. */
  memcpy(frame.tail + DVR_MEDIA_SECONDS_OFFSET, &seconds, sizeof seconds);
  memcpy(frame.tail + DVR_MEDIA_MILLISECONDS_OFFSET, &milliseconds, sizeof milliseconds);
  frame.tail[DVR_MEDIA_FRAME_TYPE_OFFSET] = DVR_MEDIA_KEY_FRAME;
  fprintf(stderr, "c_helpers: frame at %u ms, key frame %d, stream %08x, record of %u bytes\n",
          (unsigned)dvr_media_time_ms(&frame), dvr_is_key_frame(&frame), (unsigned)frame.source,
          (unsigned)frame.size);
}

static void cancelAndQuery(void) {
  DvrEventParms cancel = dvr_make_event(DVR_KIND_CANCEL, 0, MY_SOURCE);
  /* Queried before the cancel is posted, so the line shows the answer on both sides of it. */
  const int before = dvr_is_search_cancelled(sink, MY_SOURCE, SEARCH_ID);
  /* dvr_make_event only takes kind, flags and source, so the search to cancel is named here. */
  cancel.requestId = SEARCH_ID;
  sink(&cancel, NULL);
  fprintf(stderr, "c_helpers: cancelled before %d, after %d\n", before,
          dvr_is_search_cancelled(sink, MY_SOURCE, SEARCH_ID));
}

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = MY_SOURCE;
  return 0;
}
DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out) { (void)in; (void)out; return 0; }
DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out) { (void)in; (void)out; return 0; }

DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out) {
  (void)in;
  (void)out;
  if (kept) {
    /* The first answer is kept in a variable because the order in which fprintf's arguments are
       evaluated is unspecified; this fixes which decref comes first. */
    const int first = dvr_decref(sink, MY_SOURCE, kept);
    fprintf(stderr, "c_helpers: decref %d, again %d\n", first, dvr_decref(sink, MY_SOURCE, kept));
  }
  return 0;
}

DVR_PLUGIN_EXPORT int OnEvent(const DvrEventParms* event) {
  /* Modifier bits are masked off before the kind is compared, so a status document sent with a
     modifier still counts; events with no payload are skipped. */
  if (kept || (event->kind & ~DVR_KIND_MODIFIER) != DVR_KIND_CONFIG || !event->data) return 0;
  kept = event->data;
  mediaTail();
  cancelAndQuery();
  fprintf(stderr, "c_helpers: asked the parent: %d\n",
          dvr_ask_parent(sink, MY_SOURCE, 1, 0x42, "time?", 5));
  /* Returning 1 goes with keeping event->data, which Close later hands back with dvr_decref. */
  return 1;
}

DVR_PLUGIN_EXPORT int OnIpcResult(const char* packet, uint32_t length) {
  DvrParentPacketHeader header;
  memcpy(&header, packet, sizeof header);
  /* %.*s prints exactly the bytes after the header, so the payload needs no NUL. */
  fprintf(stderr, "c_helpers: reply of %u bytes to tag %08x: %.*s\n", (unsigned)length,
          (unsigned)header.tag, (int)(length - sizeof header), packet + sizeof header);
  return 0;
}
