// The four life-cycle passes over all plug-ins: load, open, close, unload.
// All run on the thread that runs the core, before and after dispatch.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "capabilities.h"
#include "dvr_core.h"
#include "log_sev.h"
#include "plugin_discovery.h"

using namespace ev::core;

namespace {

// Reserved ids with ordering rules of their own.
constexpr uint32_t kFrontPluginId = 6;
constexpr uint32_t kLateClosingPluginId = 8;

std::string lowerStem(const std::string& fileName) {
  std::string stem = std::filesystem::path(fileName).stem().string();
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return stem;
}

}  // namespace

std::vector<std::string> DvrCore::getPiFiles(const std::string& baseDir) {
  return listPluginFiles(baseDir);
}

void DvrCore::loadPlugins() {
  const auto baseDir = std::filesystem::path(executablePath_).parent_path();
  for (const std::string& path : getPiFiles(baseDir.string())) {
    enterStep(nullptr, "loading plug-ins");
    auto plugin = Plugin::CreateAndLoad(path, &DvrCore::eventReceiver, machineId_);
    if (!plugin->hasLibrary()) {
      if (plugin->loadCode() == Plugin::kLoadCodeUnsafeFile)
        logSev<Warning>("Plugin file {} not loaded: {}", path, plugin->errorMessage());
      else
        logSev<Error>("Failed to load plugin {}: {}", plugin->fileName(), plugin->errorMessage());
      failedList_.push_back(std::move(plugin));
      continue;
    }
    const auto loaded = openList_.snapshot();
    auto duplicate = std::find_if(loaded->begin(), loaded->end(),
                                  [&](const auto& other) { return other->sameIdentityAs(*plugin); });
    if (duplicate != loaded->end()) {
      logSev<Warning>("pluginId {:02x} already loaded from {} trying to load {}", plugin->idBits(),
                      (*duplicate)->fileName(), plugin->fileName());
      continue;  // releasing the plug-in unloads it
    }
    logSev<Info>("Loaded plugin {:02x}:{}", plugin->idBits(), plugin->displayName());
    warnIfInfoOverrun(*plugin);
    if (plugin->idBits() != 0) {
      // Console lines read the names under the same mutex. Entry 0 is the
      // core's own.
      std::lock_guard lock(printMutex_);
      moduleNames_[plugin->idBits()] = lowerStem(plugin->fileName());
    }
    if (plugin->hasId(kFrontPluginId))
      openList_.pushFront(std::move(plugin));
    else
      openList_.append(std::move(plugin));
  }
  const PluginList::Snapshot plugins = openList_.snapshot();
  for (const auto& plugin : *plugins) {
    if (plugin->ProvideWorkerThreadIf() == Plugin::WorkerStart::RefusedWithoutClose)
      logSev<Warning>("Plugin {:02x}:{} wants a worker thread but has no Open()/Close() to end it: "
                      "no worker started",
                      plugin->idBits(), plugin->displayName());
  }
}

// A plug-in built against a longer information record writes past the
// 68 bytes: the core reads only its own fields, but the author should know
// the plug-in and the core disagree on the record.
void DvrCore::warnIfInfoOverrun(const Plugin& plugin) {
  if (plugin.infoWrittenPastSize())
    logSev<Warning>("Plugin {:02x}:{} wrote past its information record", plugin.idBits(),
                    plugin.displayName());
}

void DvrCore::openPlugins() {
  const PluginList::Snapshot plugins = openList_.snapshot();
  for (const auto& plugin : *plugins) {
    logSev<Info>("Opening {:02x}:{}", plugin->idBits(), plugin->displayName());
    enterStep(plugin.get(), "Open");
    plugin->Open();
  }
  if (logPlugin_) openList_.append(logPlugin_);
  if (getuid() != 0) narrowProcessCapabilities(kCapsWhileRunning);
}

void DvrCore::closePlugins() {
  openList_.removeIf([](const auto& plugin) { return plugin->hasId(kLateClosingPluginId); });
  openList_.sortForClosing();
  const PluginList::Snapshot plugins = openList_.snapshot();
  for (const auto& plugin : *plugins) {
    logSev<Info>("Closing {:02x}:{}", plugin->idBits(), plugin->displayName());
    if (plugin == logPlugin_) endLogPluginDeliveries();
    enterStep(plugin.get(), "Close");
    plugin->Close();
  }
}

// Unload one step at a time, so that a stuck stop names the step.
void DvrCore::unloadPlugins() {
  const PluginList::Snapshot plugins = openList_.snapshot();
  for (const auto& plugin : *plugins) {
    logSev<Info>("Unloading {:02x}:{}", plugin->idBits(), plugin->displayName());
    enterStep(plugin.get(), "Read (its reader thread)");
    plugin->joinReaderThread();
    enterStep(plugin.get(), "IOCTL (its worker thread)");
    plugin->joinWorkerThread();
    enterStep(plugin.get(), "OnSearch");
    plugin->waitForSearches();
    enterStep(plugin.get(), "Unload");
    plugin->Unload();
  }
}

void DvrCore::endLogPluginDeliveries() {
  std::lock_guard lock(logDeliveryMutex_);
  logPluginClosed_ = true;
}

void DvrCore::closeAndUnloadLogPlugin() {
  if (!logPlugin_) return;
  endLogPluginDeliveries();
  enterStep(logPlugin_.get(), "Close");
  logPlugin_->Close();
  enterStep(logPlugin_.get(), "Read (its reader thread)");
  logPlugin_->joinReaderThread();
  enterStep(logPlugin_.get(), "IOCTL (its worker thread)");
  logPlugin_->joinWorkerThread();
  enterStep(logPlugin_.get(), "OnSearch");
  logPlugin_->waitForSearches();
  enterStep(logPlugin_.get(), "Unload");
  logPlugin_->Unload();
}
