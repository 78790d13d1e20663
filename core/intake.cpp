// Event intake: every event of every plug-in, and of the core itself,
// enters through pluginEvent on the poster's thread.

#include <sched.h>

#include <cstdlib>
#include <cstring>

#include "core_statistics.h"
#include "dvr_core.h"
#include "event_buffers.h"
#include "log_sev.h"
#include "once_per_minute.h"

using namespace ev::core;

int DvrCore::eventReceiver(EventParms* event, void* /*context*/) noexcept {
  try {
    DvrCore* core = GetCore();
    if (core == nullptr || event == nullptr || core->destroying_.load()) return 1;
    if (event->data == nullptr) event->length = 0;
    return core->pluginEvent(*event);
  } catch (...) {
    // A plug-in's C frame cannot take an exception: the event is refused.
    return 1;
  }
}

int32_t DvrCore::logLevel(unsigned id) const {
  const int32_t level = moduleLogLevels_[id & 0xFFu].load(std::memory_order_relaxed);
  return level < 0 ? 25 : level;
}

int32_t DvrCore::logLevel(const EventParms& event) const {
  return logLevel(event.source == kCoreSource ? 0u : pluginIdOf(event.source));
}

int32_t DvrCore::pluginEvent(EventParms& event) {
  switch (event.maskedKind()) {
    case kKindCancel:
      if (event.flags & kFlagQuery) {
        std::lock_guard lock(search_.mutex);
        return search_.isCancelledLocked(event.requestId) ? 1 : 0;
      }
      search_.Cancel(event.requestId);
      CoreStatistics::bump(coreStatistics().searchCancels);
      return 0;
    case kKindLog:
      if (event.flags & kFlagQuery) return logLevel(event);
      if (!print(event)) return stopping() ? 1 : 0;
      break;
    case kKindDecref:
      return decRef(event.data, holderOf(event.source));
    case kKindIpc:
      return ipcRequest(event);
    case kKindCrypto:
      return handleCrypto(event);
    default:
      break;
  }
  if (stopping()) return 1;
  switch (searchRequest(event)) {
    case SearchIntake::NotASearch: break;
    case SearchIntake::Consumed: return 0;
    case SearchIntake::Refused: return 1;
  }
  if (const int32_t drop = dropAudioVideoIf(event)) return drop;
  return queueEvent(event);
}

namespace {

bool isSearchReply(const EventParms& event) {
  return event.requestId != 0 && (event.source == kCoreSource || pluginIdOf(event.source) != 0);
}

// The table of live buffers had no room for the payload's block: the event
// is refused rather than queued with a buffer no decref could release.
int32_t refuseUntrackable(const EventParms& event) {
  static OncePerMinute complaint;
  if (complaint.due())
    logSev<Error>("{} event from {:02x} refused: no room to track another event buffer",
                  kindName(event.maskedKind()), holderOf(event.source));
  return 1;
}

}  // namespace

int32_t DvrCore::queueEvent(EventParms& event) {
  // The one copy of the payload; the record travels without one when
  // there is nothing to copy or no memory.
  NoEventBuffer noBuffer{};
  void* payload = newEventBuffer(event.data, event.length, &noBuffer);
  if (payload == nullptr && noBuffer == NoEventBuffer::Untrackable) return refuseUntrackable(event);
  const uint32_t length = payload ? event.length : 0;

  if (isSearchReply(event)) {
    std::shared_ptr<SearchHandler::StoredProvider> provider;
    {
      std::lock_guard lock(search_.mutex);
      if (!search_.isCancelledLocked(event.requestId)) provider = search_.providerOfThisThreadLocked();
    }
    // Replies come only from the thread running the search, and never
    // for a search that has been cancelled.
    if (!provider) {
      freeEventBuffer(payload);
      return 1;
    }
    if (payload) {
      // Flow control: one reply buffer in flight per search thread.
      std::unique_lock providerLock(provider->mutex);
      provider->released.wait(providerLock,
                              [&] { return provider->pending == nullptr || provider->refused; });
      // Cancelled or stopping while waiting: the reply goes nowhere.
      if (provider->refused) {
        providerLock.unlock();
        freeEventBuffer(payload);
        return 1;
      }
      provider->pending = payload;
    }
    CoreStatistics::bump(coreStatistics().searchReplies);
    CoreStatistics::bump(coreStatistics().searchReplyBytes, length);
  }

  EventParms copy = event;
  copy.data = payload;
  copy.length = length;
  incRef(payload, 0);
  bool wake = false;
  bool farAhead = false;
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(copy);
    queuedPayloadBytes_ += length;
    farAhead = queuedPayloadBytes_ > kPayloadBytesBeforeYield;
    queueHasRecords_.store(true, std::memory_order_release);
    wake = dispatcherSleeps_;
  }
  // Outside the lock: a woken dispatcher does not run into a held mutex.
  if (wake) queueCv_.notify_one();
  // A poster far ahead of the dispatcher lets it have the CPU: its records
  // are not delivered sooner for piling up, and a short queue keeps their
  // payload blocks warm in the cache instead of in fresh memory. Only the
  // CPU is given up; the poster never waits for the dispatcher.
  if (farAhead) sched_yield();
  return 0;
}

std::size_t DvrCore::queuedEvents() {
  std::lock_guard lock(queueMutex_);
  return queue_.size();
}
