/* A plug-in written in C99 against the installed headers: it keeps the
 * core's status document past its OnEvent call and gives it back on Close,
 * so a run shows that C reads and writes the record where the core does. */
#include <stdio.h>
#include <string.h>

#include "dvr/log.h"
#include "dvr/plugin_exports.h"

#define C_PLUGIN_SOURCE 0x00310000u

static EventSink sink;
static void* keptPayload;

static DvrEventParms makeRecord(uint32_t kind, uint32_t flags) {
  DvrEventParms record;
  memset(&record, 0, sizeof record);
  record.size = sizeof record;
  record.version = DVR_EVENT_VERSION;
  record.tailSize = DVR_TAIL_SIZE;
  record.tailVersion = DVR_TAIL_VERSION;
  record.kind = kind;
  record.flags = flags;
  record.source = C_PLUGIN_SOURCE;
  return record;
}

static void postLog(const char* text) {
  dvr_post_log(sink, C_PLUGIN_SOURCE, DVR_LOG_INFO, text, (uint32_t)strlen(text));
}

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = C_PLUGIN_SOURCE;
  return 0;
}

DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out) {
  (void)in;
  (void)out;
  return 0;
}

DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out) {
  char line[64];
  (void)in;
  (void)out;
  sprintf(line, "c plug-in open, record of %u bytes", (unsigned)sizeof(DvrEventParms));
  postLog(line);
  return 0;
}

DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out) {
  (void)in;
  (void)out;
  if (keptPayload) {
    DvrEventParms decref = makeRecord(DVR_KIND_DECREF, 0);
    decref.data = keptPayload;
    keptPayload = NULL;
    sink(&decref, NULL);
    postLog("c plug-in released the status document");
  }
  return 0;
}

/* Config events reach every plug-in; the status document is the first. */
DVR_PLUGIN_EXPORT int OnEvent(const DvrEventParms* event) {
  static const char declaration[] = "<?xml";
  const uint32_t kind = event->kind & ~DVR_KIND_MODIFIER;
  if (keptPayload || kind != DVR_KIND_CONFIG || !(event->flags & DVR_FLAG_XML) ||
      event->source != DVR_CORE_SOURCE || event->length < sizeof declaration - 1 ||
      memcmp(event->data, declaration, sizeof declaration - 1) != 0)
    return 0;
  keptPayload = event->data;
  postLog("c plug-in kept the status document");
  return 1;
}
