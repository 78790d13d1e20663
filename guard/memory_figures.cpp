/*
 * Reads memory figures through Linux and glibc interfaces: /proc/self/statm, sysinfo, the stack
 * rlimit and malloc_trim.
 */
#include "memory_figures.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>

namespace {
constexpr uint64_t kSmallMachineLimit = 190ull << 20;
constexpr uint64_t kLargeMachineRam = 512ull << 20;
}  // namespace

uint32_t getHeapAlloc() {
  static const uint32_t pageSize = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  // The second field of statm is the resident size in pages, so the bytes are that figure times
  // the page size. Reading fewer than two fields gives 0.
  return read < 2 ? 0 : static_cast<uint32_t>(resident) * pageSize;
}

uint64_t memoryLimitFor(uint64_t totalRam) {
  // Dividing by 100 before multiplying by 80 keeps the product small: 1 GiB gives 858,993,440
  // bytes.
  return totalRam >= kLargeMachineRam ? totalRam / 100 * 80 : kSmallMachineLimit;
}

uint64_t totalMachineRam() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

void releaseFreedMemory() { malloc_trim(0); }

uint64_t stackSoftLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_STACK, &limit);
  return static_cast<uint64_t>(limit.rlim_cur);
}
