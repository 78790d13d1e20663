// Search requests: one detached thread per serving plug-in, each handing
// the shared copy of the request to its plug-in.

#include <cstring>
#include <new>

#include "core_statistics.h"
#include "dvr_core.h"
#include "log_sev.h"

using namespace ev::core;

namespace {

// The request record with its own copy of the request data, shared by all
// threads serving it and freed when the last one ends.
struct SharedSearchRequest {
  AsyncEvent event;
  std::unique_ptr<char[]> payload;
};

// Null when memory is short: a plug-in's request must not throw into its
// C frame.
std::shared_ptr<SharedSearchRequest> copySearchRequest(const EventParms& request) noexcept {
  try {
    auto copy = std::make_shared<SharedSearchRequest>();
    copy->payload.reset(new (std::nothrow) char[request.length]);
    if (!copy->payload) return nullptr;
    static_cast<EventParms&>(copy->event) = request;
    std::memcpy(copy->payload.get(), request.data, request.length);
    copy->event.data = copy->payload.get();
    return copy;
  } catch (...) {
    return nullptr;
  }
}

void serveSearch(SearchHandler& handler, Plugin& plugin, const SharedSearchRequest& request) {
  handler.addThisThread(request.event.requestId);
  struct Deregister {
    SearchHandler& handler;
    ~Deregister() { handler.removeThisThread(); }
  } deregister{handler};
  plugin.OnSearch(request.event);
}

}  // namespace

DvrCore::SearchIntake DvrCore::searchRequest(const EventParms& event) {
  if (event.source == kCoreSource || pluginIdOf(event.source) != 0) return SearchIntake::NotASearch;
  if (event.requestId == 0) return SearchIntake::NotASearch;
  if (event.length == 0) return SearchIntake::Consumed;
  {
    std::lock_guard lock(search_.mutex);
    search_.cancelledSearches.erase(event.requestId);
    // A request from inside a search thread starts nothing new.
    if (search_.providerOfThisThreadLocked()) return SearchIntake::Consumed;
  }
  const auto request = copySearchRequest(event);
  if (!request) return SearchIntake::Refused;
  bool everyThreadStarted = true;
  const PluginList::Snapshot plugins = openList_.snapshot();
  for (const auto& plugin : *plugins) {
    if (!plugin->canServeSearches()) continue;
    const auto started = search_.startThread(
        event.requestId, [this, plugin, request] { serveSearch(search_, *plugin, *request); });
    if (started == SearchHandler::ThreadStart::AtCap && searchCapLog_.due())
      logSev<Warning>("search refused for {:02x}:{}: {} search threads already running",
                      plugin->idBits(), plugin->displayName(), SearchHandler::kMaxThreads);
    everyThreadStarted &= started == SearchHandler::ThreadStart::Started;
  }
  CoreStatistics::bump(coreStatistics().searchRequests);
  // Threads already started keep serving; the poster learns that not every
  // plug-in got the request.
  return everyThreadStarted ? SearchIntake::Consumed : SearchIntake::Refused;
}
