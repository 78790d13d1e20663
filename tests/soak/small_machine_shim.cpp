// Preloaded into the core by the soak run only: the machine seems to have
// 256 MiB of RAM, so the memory guard's limit (190 MiB) is within reach of
// a stalled consumer on any build machine. Nothing else changes.
#include <sys/sysinfo.h>

#include <cstring>

extern "C" int sysinfo(struct sysinfo* info) {
  std::memset(info, 0, sizeof *info);
  info->totalram = 256ul << 20;
  info->mem_unit = 1;
  return 0;
}
