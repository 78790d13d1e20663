/* A plug-in written in C99 against the installed headers: it keeps the
 * core's status document past its OnEvent call and gives it back on Close,
 * so a run shows that C reads and writes the record where the core does.
 * Built as strict C99 with the SDK's helpers, whose layout checks must
 * compile there too. */
#include <stdio.h>
#include <string.h>

#include "dvr/helpers.h"
#include "dvr/log.h"
#include "dvr/plugin_exports.h"

#define C_PLUGIN_SOURCE 0x00310000u

static EventSink sink;
static void* keptPayload;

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
    const int refused = dvr_decref(sink, C_PLUGIN_SOURCE, keptPayload);
    keptPayload = NULL;
    postLog(refused ? "c plug-in could not release the status document"
                    : "c plug-in released the status document");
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
