/* Plug-ins for plugin-inspect, one per fault, built from this file with one
 * of the INSPECT_* macros (INSPECT_SOUND: none of the faults). */
#include <string.h>

#include "dvr/plugin_exports.h"

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  (void)in;
  info->pluginId = 0x00410000u;
  info->videoInterest = DVR_INTEREST_CONSUMES_LIVE;
  info->alarmInterest = DVR_INTEREST_CONSUMES_LIVE | DVR_INTEREST_ANSWERS_SEARCH;
#if defined(INSPECT_WORKER_WITHOUT_CLOSE)
  info->wantsWorkerThread = 1;
#endif
#if defined(INSPECT_READER_WITHOUT_READ)
  info->wantsAsyncReader = 1;
#endif
#if defined(INSPECT_WRITE_WITHOUT_WRITE)
  info->wantsWrite = 1;
#endif
#if defined(INSPECT_WRITES_PAST_INFO)
  /* As a plug-in built against a longer record would. */
  memset((char*)info + sizeof *info, 0x5a, 4);
#endif
#if defined(INSPECT_LOAD_FAILS)
  return 7;
#else
  return 0;
#endif
}

DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out) {
  (void)in;
  (void)out;
  return 0;
}

#if !defined(INSPECT_WORKER_WITHOUT_CLOSE)
DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out) {
  (void)in;
  (void)out;
  return 0;
}
#endif

#if !defined(INSPECT_WORKER_WITHOUT_CLOSE) && !defined(INSPECT_HALF_OPEN)
DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out) {
  (void)in;
  (void)out;
  return 0;
}
#endif

/* A C++ author who drops the const of OnEvent's parameter defines an
 * overload that is never exported: the file then lacks it, as here. */
#if !defined(INSPECT_NO_ON_EVENT)
DVR_PLUGIN_EXPORT int OnEvent(const DvrEventParms* event) {
  (void)event;
  return 0;
}
#endif

#if !defined(INSPECT_NO_ON_SEARCH)
DVR_PLUGIN_EXPORT int OnSearch(const AsyncEvent* request) {
  (void)request;
  return 0;
}
#endif

DVR_PLUGIN_EXPORT int IOCTL(IoctlIn* in, IoctlOut* out) {
  (void)in;
  (void)out;
  return 0;
}
