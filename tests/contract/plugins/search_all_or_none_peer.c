/* The second plug-in serving searches beside search_all_or_none.c: holds
 * its thread for requests 1..15 until they are cancelled, answers 16 at
 * once, and must never see request 17. */
#include <stdio.h>
#include <time.h>

#include <dvr/helpers.h>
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
  if (search->requestId == 17) fprintf(stderr, "search_all_or_none_peer: served request 17\n");
  if (search->requestId >= 16) return 0;
  while (!dvr_is_search_cancelled(sink, MY_ID, search->requestId)) nanosleep(&pause, NULL);
  return 0;
}
