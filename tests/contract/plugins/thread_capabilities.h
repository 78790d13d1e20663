/* What the contract plug-ins that watch capability narrowing read of
 * their own thread. */
#ifndef CONTRACT_THREAD_CAPABILITIES_H
#define CONTRACT_THREAD_CAPABILITIES_H

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The CapEff field of this thread's status, "?" when it cannot be read. */
static void effectiveCapabilities(char* out, size_t size) {
  char path[64], line[128];
  FILE* status;
  snprintf(out, size, "?");
  snprintf(path, sizeof path, "/proc/self/task/%ld/status", (long)syscall(SYS_gettid));
  status = fopen(path, "r");
  if (!status) return;
  while (fgets(line, sizeof line, status))
    if (sscanf(line, "CapEff: %63s", out) == 1) break;
  fclose(status);
}

#endif
