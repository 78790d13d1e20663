// Search requests: one detached thread per serving plug-in, each handing
// the shared copy of the request to its plug-in.

#include <cstring>
#include <new>
#include <vector>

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

// The task of one search thread: serve `request` through `plugin`.
struct SearchTask {
  SearchHandler* handler;
  std::shared_ptr<Plugin> plugin;
  std::shared_ptr<SharedSearchRequest> request;
  void operator()() const { serveSearch(*handler, *plugin, *request); }
};

}  // namespace

DvrCore::SearchIntake DvrCore::searchRequest(const EventParms& event) {
  if (event.source == kCoreSource || pluginIdOf(event.source) != 0) return SearchIntake::NotASearch;
  if (event.requestId == 0) return SearchIntake::NotASearch;
  if (event.length == 0) return SearchIntake::Consumed;
  {
    std::lock_guard lock(search_.mutex);
    search_.clearCancelLocked(event.requestId);
    // A request from inside a search thread starts nothing new.
    if (search_.providerOfThisThreadLocked()) return SearchIntake::Consumed;
  }
  const auto request = copySearchRequest(event);
  if (!request) return SearchIntake::Refused;
  std::vector<SearchTask> tasks;
  try {
    const PluginList::Snapshot plugins = openList_.snapshot();
    for (const auto& plugin : *plugins)
      if (plugin->canServeSearches()) tasks.push_back(SearchTask{&search_, plugin, request});
  } catch (...) {
    return SearchIntake::Refused;  // no memory for the list: nothing started
  }
  const auto started = search_.startThreads(event.requestId, tasks);
  if (started == SearchHandler::ThreadStart::AtCap && searchCapLog_.due())
    logSev<Warning>("search {} refused: it needs {} search thread(s), and {} at most run at once",
                    event.requestId, tasks.size(), SearchHandler::kMaxThreads);
  if (started != SearchHandler::ThreadStart::Started) return SearchIntake::Refused;
  CoreStatistics::bump(coreStatistics().searchRequests);
  return SearchIntake::Consumed;
}
