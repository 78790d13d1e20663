// Construction of the core object and the process-wide pointer to it.

#include "core_statistics.h"
#include "dvr_core.h"

#include <atomic>

namespace {
// Read by every plug-in thread that posts; cleared by the core's destructor.
std::atomic<DvrCore*> theCore{nullptr};
}

DvrCore* GetCore() { return theCore.load(); }
void SetCore(DvrCore* core) { theCore.store(core); }

CoreStatistics& coreStatistics() {
  static CoreStatistics statistics;
  return statistics;
}

DvrCore::DvrCore(std::string executablePath)
    : memTimer_(io_),
      ipcSocket_(io_),
      executablePath_(std::move(executablePath)) {
  moduleNames_.emplace(0u, "core");
  for (auto& level : moduleLogLevels_) level.store(-1);
}

std::string DvrCore::moduleName(unsigned id) const {
  auto it = moduleNames_.find(id);
  return it == moduleNames_.end() ? std::string() : it->second;
}

std::pair<std::string, std::string> DvrCore::parentInfo() const {
  std::lock_guard lock(parentMutex_);
  return {parentFilename_, parentVersion_};
}
