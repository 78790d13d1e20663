/* poll_across_open: a thread started in Open sits in poll, with no timeout,
 * across the open pass until Close; it counts the EINTR returns and reports
 * any other failure. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dvr/log.h>
#include <dvr/plugin_exports.h>

#include "thread_capabilities.h"

#define MY_SOURCE (0x64u << 16)

static EventSink sink;
static pthread_t poller;
/* Both ends stay -1 until Open; the thread polls the read end, and Close writes to the write end. */
static int wake[2] = {-1, -1};

static void say(const char* text) {
  dvr_post_log(sink, MY_SOURCE, DVR_LOG_INFO, text, (uint32_t)strlen(text));
}

static void* pollUntilClose(void* unused) {
  struct pollfd closing = {.fd = wake[0], .events = POLLIN};
  char caps[64], line[128];
  /* Only EINTR returns are retried and counted; any other failure ends the loop with result below
     0. */
  int interrupted = 0, result;
  (void)unused;
  while ((result = poll(&closing, 1, -1)) < 0 && errno == EINTR) ++interrupted;
  /* Read once poll has returned, so it shows this thread's capabilities after the open pass. */
  effectiveCapabilities(caps, sizeof caps);
  if (result < 0)
    snprintf(line, sizeof line, "poll failed: %s", strerror(errno));
  else if (interrupted > 1)
    snprintf(line, sizeof line, "poll interrupted more than once: %d times", interrupted);
  else
    snprintf(line, sizeof line, "poll interrupted at most once; CapEff %s", caps);
  fprintf(stderr, "poll_across_open: %s\n", line);
  return NULL;
}

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = MY_SOURCE;
  return 0;
}
DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out) { (void)in; (void)out; return 0; }

DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out) {
  (void)in;
  (void)out;
  /* O_CLOEXEC keeps both ends out of any program the process later executes. */
  if (pipe2(wake, O_CLOEXEC) != 0) return 1;
  /* The pipe must exist before the thread starts, because the thread reads wake[0] straight away. */
  if (pthread_create(&poller, NULL, pollUntilClose, NULL) == 0) return 0;
  say("cannot start the thread");
  return 1;
}

DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out) {
  (void)in;
  (void)out;
  /* The one byte written is the empty string's NUL; it makes the read end readable and ends the
     poll. */
  if (write(wake[1], "", 1) != 1) say("cannot wake the poller");
  /* Joined before closing, so the thread never polls a descriptor that is already closed. */
  pthread_join(poller, NULL);
  close(wake[0]);
  close(wake[1]);
  return 0;
}
