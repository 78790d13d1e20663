// The status document: published to the plug-ins as a config event and
// saved as core.xml; and configuration deltas coming back from plug-ins.

#include <exception>
#include <filesystem>

#include "config_store.h"
#include "core_settings.h"
#include "dvr_core.h"
#include "log_sev.h"
#include "config_delta.h"
#include "status_document.h"
#include "xml_document.h"

using namespace ev::core;

namespace {

PluginStatus statusOf(const Plugin& plugin, int32_t logLevel) {
  PluginStatus status;
  status.pluginId = plugin.pluginId();
  status.fileName = plugin.fileName();
  status.loadTimeNs = plugin.loadTimeNs();
  status.openTimeNs = plugin.openTimeNs();
  status.openCode = plugin.openCode();
  status.logLevel = logLevel;
  return status;
}

}  // namespace

void DvrCore::postConfig() {
  StatusSnapshot snapshot;
  snapshot.coreFileName = std::filesystem::path(executablePath_).filename().string();
  snapshot.coreLogLevel = moduleLogLevels_[0].load();
  snapshot.throttlingEnabled = throttlingEnabled_;
  snapshot.maxGopLen = maxGopLen_;
  const PluginList::Snapshot plugins = openList_.snapshot();
  for (const auto& plugin : *plugins)
    snapshot.plugins.push_back(statusOf(*plugin, moduleLogLevels_[plugin->idBits()].load()));
  for (const auto& plugin : failedList_)
    snapshot.failed.push_back({plugin->fileName(), plugin->errorMessage(), plugin->loadCode()});
  std::tie(snapshot.parentFilename, snapshot.parentVersion) = parentInfo();
  snapshot.productFamily = productFamily_;
  snapshot.productVersion = productVersion_;

  const StatusTexts texts = buildStatusTexts(snapshot);
  EventParms event = makeEvent(kKindConfig, kFlagLive | kFlagXml, kCoreSource);
  event.length = static_cast<uint32_t>(texts.eventXml.size());
  event.data = const_cast<char*>(texts.eventXml.data());
  queueEvent(event);

  // Saves of core.xml are serialised by a mutex of their own, not the
  // queue's: a save waits for the disk, for tens of milliseconds at times,
  // and the threads posting events must not wait with it.
  std::string saveError;
  {
    std::lock_guard lock(configSaveMutex_);
    try {
      evcfg::saveConfig(conffn, texts.coreXml);
    } catch (const std::runtime_error& e) {
      saveError = e.what();
    }
  }
  if (!saveError.empty()) logSev<Error>("{}", saveError);
}

void DvrCore::updateConfig(const EventParms& event) {
  if (stopping() || !looksLikeConfigDelta(event)) return;
  rapidxml::xmlDocument<char> delta;
  try {
    delta.parse<1>({static_cast<const char*>(event.data), event.length});
  } catch (const rapidxml::parse_error&) {
    return;
  }
  if (applyModuleLogLevels(delta, moduleLogLevels_)) postConfig();
}
