/* A search request goes to every plug-in that serves searches or to none.
 * With this plug-in and search_all_or_none_peer.c both serving, requests
 * 1..15 hold two search threads each and request 16 one (the peer answers
 * it at once): 31 of the 32 run. Request 17 needs two, so it is refused as
 * a whole, and neither plug-in ever sees it. Cancelling 1..16 lets the
 * held threads go. */
#include <stdio.h>
#include <time.h>

#include <dvr/helpers.h>
#include <dvr/plugin_exports.h>

#define MY_ID (0x69u << 16)
#define HELD_REQUESTS 16u
#define OVERFLOW_REQUEST 17u

static EventSink sink;
static int searched;

static DvrEventParms record(uint32_t kind, uint32_t flags, uint32_t source, uint32_t id) {
  DvrEventParms event = dvr_make_event(kind, flags, source);
  event.requestId = id;
  return event;
}

static int request(uint32_t id) {
  static char text[] = "last hour";
  DvrEventParms search = record(DVR_KIND_ALARM, DVR_FLAG_LIVE, 0, id); /* no id: a request */
  search.data = text;
  search.length = sizeof text;
  return sink(&search, NULL);
}

static void pause_ms(long ms) {
  struct timespec pause = {0, ms * 1000000L};
  nanosleep(&pause, NULL);
}

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = MY_ID;
  info->alarmInterest = DVR_INTEREST_ANSWERS_SEARCH;
  return 0;
}
DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out) { (void)in; (void)out; return 0; }
DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out) { (void)in; (void)out; return 0; }
DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out) { (void)in; (void)out; return 0; }

/* The first status document says every plug-in is open. */
DVR_PLUGIN_EXPORT int OnEvent(const DvrEventParms* event) {
  uint32_t id;
  int refused = 0, overflow;
  FILE* done;
  if (searched || (event->kind & ~DVR_KIND_MODIFIER) != DVR_KIND_CONFIG) return 0;
  searched = 1;
  for (id = 1; id <= HELD_REQUESTS; ++id) refused += request(id) != 0;
  pause_ms(300); /* the peer's thread for request 16 ends meanwhile */
  overflow = request(OVERFLOW_REQUEST);
  fprintf(stderr, "search_all_or_none: %d of %u refused, request %u: %d\n", refused,
          HELD_REQUESTS, OVERFLOW_REQUEST, overflow);
  for (id = 1; id <= HELD_REQUESTS; ++id) {
    DvrEventParms cancel = record(DVR_KIND_CANCEL, 0, MY_ID, id);
    sink(&cancel, NULL);
  }
  done = fopen("search_all_or_none.done", "w"); /* the parent may stop the core now */
  if (done) fclose(done);
  return 0;
}

/* Holds its thread until the request is cancelled. */
DVR_PLUGIN_EXPORT int OnSearch(const AsyncEvent* search) {
  if (search->requestId == OVERFLOW_REQUEST) {
    fprintf(stderr, "search_all_or_none: served request %u\n", OVERFLOW_REQUEST);
    return 0;
  }
  while (!dvr_is_search_cancelled(sink, MY_ID, search->requestId)) pause_ms(5);
  return 0;
}
