// Search requests: one detached thread per serving plug-in, each handing
// the shared copy of the request to its plug-in.

#include <cstring>
#include <thread>

#include "core_statistics.h"
#include "dvr_core.h"

using namespace ev::core;

namespace {

// The request record with its own copy of the request data, shared by all
// threads serving it and freed when the last one ends.
struct SharedSearchRequest {
  explicit SharedSearchRequest(const EventParms& request)
      : payload(new char[request.length]) {
    static_cast<EventParms&>(event) = request;
    std::memcpy(payload.get(), request.data, request.length);
    event.data = payload.get();
  }
  AsyncEvent event;
  std::unique_ptr<char[]> payload;
};

void serveSearch(SearchHandler& handler, const std::shared_ptr<Plugin>& plugin,
                 const std::shared_ptr<SharedSearchRequest>& request) {
  handler.addThisThread();
  struct Deregister {
    SearchHandler& handler;
    ~Deregister() { handler.removeThisThread(); }
  } deregister{handler};
  plugin->OnSearch(request->event);
}

}  // namespace

int32_t DvrCore::searchRequest(const EventParms& event) {
  if (event.source == kCoreSource || pluginIdOf(event.source) != 0) return 0;
  if (event.requestId == 0) return 0;
  if (event.length == 0) return 1;
  {
    std::lock_guard lock(search_.mutex);
    search_.cancelledSearches.erase(event.requestId);
    // A request from inside a search thread starts nothing new.
    if (search_.providerOfThisThreadLocked()) return 1;
  }
  auto request = std::make_shared<SharedSearchRequest>(event);
  for (const auto& plugin : *openList_.snapshot()) {
    if (!plugin->canServeSearches()) continue;
    std::thread(serveSearch, std::ref(search_), plugin, request).detach();
  }
  CoreStatistics::bump(coreStatistics().searchRequests);
  return 1;
}
