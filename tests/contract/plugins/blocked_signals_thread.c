/* blocked_signals_thread: a thread started in Open blocks every signal, as
 * many libraries' threads do, until the core's first event arrives (after
 * the open pass); then it unblocks them and reports its capabilities. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dvr/log.h>
#include <dvr/plugin_exports.h>

#include "thread_capabilities.h"

#define MY_SOURCE (0x63u << 16)

static EventSink sink;
static pthread_t blocker;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t released = PTHREAD_COND_INITIALIZER;
static int mayUnblock;

static void say(const char* text) {
  dvr_post_log(sink, MY_SOURCE, DVR_LOG_INFO, text, (uint32_t)strlen(text));
}

static void* blockUntilReleased(void* unused) {
  sigset_t all;
  char caps[64], line[128];
  (void)unused;
  pthread_mutex_lock(&lock);
  while (!mayUnblock) pthread_cond_wait(&released, &lock);
  pthread_mutex_unlock(&lock);
  sigfillset(&all);
  pthread_sigmask(SIG_UNBLOCK, &all, NULL);
  effectiveCapabilities(caps, sizeof caps);
  snprintf(line, sizeof line, "CapEff after unblocking %s", caps);
  say(line);
  return NULL;
}

static void release(void) {
  pthread_mutex_lock(&lock);
  mayUnblock = 1;
  pthread_cond_signal(&released);
  pthread_mutex_unlock(&lock);
}

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  sink = in->eventSink;
  info->pluginId = MY_SOURCE;
  return 0;
}
DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out) { (void)in; (void)out; return 0; }

/* The thread is created with every signal blocked, so it blocks them from
 * its first instruction on. */
DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out) {
  sigset_t all, previous;
  int failed;
  (void)in;
  (void)out;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  failed = pthread_create(&blocker, NULL, blockUntilReleased, NULL);
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
  if (failed) say("cannot start the thread");
  return failed;
}

DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out) {
  (void)in;
  (void)out;
  release();
  pthread_join(blocker, NULL);
  return 0;
}

/* The status document comes once every plug-in is open. */
DVR_PLUGIN_EXPORT int OnEvent(const DvrEventParms* event) {
  (void)event;
  release();
  return 0;
}
