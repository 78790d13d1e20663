/* Log lines from a plug-in: the five levels and a helper that posts one
 * line through the event sink. Reads the same in C99 and in C++.
 *
 * A log line is a live text event of kind log with its level in tail word
 * 0. The core drops lines below the level set for the plug-in in core.xml
 * (Info when none is set), prints the others on its console and routes
 * them to the log plug-in, which stores them in core.log. Levels 100 and
 * above also go to the system log. */
#ifndef DVR_LOG_H
#define DVR_LOG_H

#include <string.h>

#include "dvr/helpers.h"
#include "dvr/plugin_api.h"

#define DVR_LOG_DEBUG 0u
#define DVR_LOG_INFO 25u
#define DVR_LOG_WARNING 50u
#define DVR_LOG_ERROR 75u
#define DVR_LOG_CRITICAL 100u

/* Posts `length` bytes of `text` (no terminating NUL needed) at `level`.
 * `source` is the plug-in's whole id word, the id shifted left by 16. The
 * core copies the text before it returns. The result is the sink's: 0 when
 * the line was taken or filtered out, non-zero when the core refused it
 * (it is stopping). */
static inline int dvr_post_log(EventSink sink, uint32_t source, uint32_t level,
                               const char* text, uint32_t length) {
  DVR_EVENT_RECORD record = dvr_make_event(DVR_KIND_LOG, DVR_FLAG_LIVE | DVR_FLAG_TEXT, source);
  record.length = length;
  record.data = (void*)text;
  memcpy(record.tail, &level, sizeof level);
  return sink(&record, NULL);
}

#endif /* DVR_LOG_H */
