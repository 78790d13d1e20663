/* Cancel answers: a cancel query answers 1 for a search cancelled even
 * when nobody serves it, 0 once a new request reuses the id, and 1 again
 * after the serving thread cancels its own search, whose later results
 * are then refused. */
#include <stdio.h>

#include <dvr/helpers.h>
#include <dvr/plugin_exports.h>

#define MY_ID (0x68u << 16)
#define SEARCH_ID 7u

static EventSink sink;
static int searched;

static DvrEventParms record(uint32_t kind, uint32_t flags, uint32_t source) {
  DvrEventParms event = dvr_make_event(kind, flags, source);
  event.requestId = SEARCH_ID;
  return event;
}

static int cancelSearch(void) {
  DvrEventParms cancel = record(DVR_KIND_CANCEL, 0, MY_ID);
  return sink(&cancel, NULL);
}

static int isCancelled(void) { return dvr_is_search_cancelled(sink, MY_ID, SEARCH_ID); }

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = MY_ID;
  info->alarmInterest = DVR_INTEREST_ANSWERS_SEARCH;
  return 0;
}
DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out) { (void)in; (void)out; return 0; }
DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out) { (void)in; (void)out; return 0; }
DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out) { (void)in; (void)out; return 0; }

/* The first status document says every plug-in is open: time to search. */
DVR_PLUGIN_EXPORT int OnEvent(const DvrEventParms* event) {
  static char text[] = "last hour";
  DvrEventParms request;
  int cancelled, result;
  if (searched || (event->kind & ~DVR_KIND_MODIFIER) != DVR_KIND_CONFIG) return 0;
  searched = 1;
  result = cancelSearch();
  cancelled = isCancelled();
  fprintf(stderr, "cancel_and_query: unserved cancel %d, query %d\n", result, cancelled);
  request = record(DVR_KIND_ALARM, DVR_FLAG_LIVE, 0); /* no id in source: a request */
  request.data = text;
  request.length = sizeof text;
  fprintf(stderr, "cancel_and_query: request %d\n", sink(&request, NULL));
  return 0;
}

DVR_PLUGIN_EXPORT int OnSearch(const AsyncEvent* request) {
  static char answer[] = "nothing recorded";
  DvrEventParms reply = record(DVR_KIND_ALARM, DVR_FLAG_STORED, MY_ID);
  int before = isCancelled(), after;
  FILE* done;
  (void)request;
  cancelSearch();
  after = isCancelled();
  reply.data = answer;
  reply.length = sizeof answer;
  fprintf(stderr, "cancel_and_query: served, query %d, cancelled %d, late reply %d\n", before,
          after, sink(&reply, NULL));
  done = fopen("cancel_and_query.done", "w"); /* the parent may stop the core now */
  if (done) fclose(done);
  return 0;
}
