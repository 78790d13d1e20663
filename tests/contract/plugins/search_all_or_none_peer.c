/* The second plug-in serving searches beside search_all_or_none.c: holds
 * its thread for requests 1..15 until they are cancelled, answers 16 at
 * once, and must never see request 17. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <dvr/plugin_exports.h>

#define MY_ID (0x6Au << 16)

static EventSink sink;

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = MY_ID;
  info->alarmInterest = DVR_INTEREST_ANSWERS_SEARCH;
  return 0;
}
DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out) { (void)in; (void)out; return 0; }
DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out) { (void)in; (void)out; return 0; }
DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out) { (void)in; (void)out; return 0; }

DVR_PLUGIN_EXPORT int OnSearch(const AsyncEvent* search) {
  struct timespec pause = {0, 5000000L};
  DvrEventParms query;
  if (search->requestId == 17) fprintf(stderr, "search_all_or_none_peer: served request 17\n");
  if (search->requestId >= 16) return 0;
  memset(&query, 0, sizeof query);
  query.size = sizeof query;
  query.version = DVR_EVENT_VERSION;
  query.tailSize = DVR_TAIL_SIZE;
  query.tailVersion = DVR_TAIL_VERSION;
  query.kind = DVR_KIND_CANCEL;
  query.flags = DVR_FLAG_QUERY;
  query.source = MY_ID;
  query.requestId = search->requestId;
  while (sink(&query, NULL) != 1) nanosleep(&pause, NULL);
  return 0;
}
