// For the contract plug-ins that keep payloads: alarms a plug-in posts to
// itself (a plug-in with alarm interest receives its own), kept from
// OnEvent, and handed to a worker once the core has dropped its own
// reference on each.
#pragma once

#include <dvr/event.h>
#include <dvr/plugin_api.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class OwnAlarms {
 public:
  explicit OwnAlarms(uint32_t id) : id_(id), source_(id << 16) {}

  void setSink(EventSink sink) { sink_ = sink; }
  uint32_t source() const { return source_; }
  // References the plug-in holds now, as the core counts them.
  unsigned held() const { return evmem::stats[evmem::kHolderBase + id_].load(); }

  // One alarm per size, each payload filled with `fill`; false when the
  // core refused one.
  template <class Sizes>
  bool post(const Sizes& sizes, char fill) {
    bool all = true;
    for (std::size_t size : sizes) {
      std::string text(size, fill);
      ev::core::EventParms alarm = ev::core::makeEvent(ev::core::kKindAlarm, ev::core::kFlagLive, source_);
      alarm.data = text.data();
      alarm.length = static_cast<uint32_t>(size);
      all &= sink_(&alarm, nullptr) == 0;
    }
    return all;
  }

  // From OnEvent: keeps the payload of an alarm of its own (result 1).
  int keep(const ev::core::EventParms* event) {
    if (event->source != source_ || event->data == nullptr) return 0;
    std::lock_guard lock(mutex_);
    kept_.push_back(event->data);
    keptOne_.notify_all();
    return 1;
  }

  // The next `count` kept payloads in posting order, once the core holds
  // none of them any more; false when that does not come within 20 s.
  bool awaitLastReferences(std::size_t count, std::vector<void*>& payloads) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock lock(mutex_);
    if (!keptOne_.wait_until(lock, deadline, [&] { return kept_.size() == count; })) return false;
    payloads.clear();
    payloads.swap(kept_);
    lock.unlock();
    for (void* data : payloads) {
      while (ev::core::bufferHeaderOf(data)->refCount.load() != 1) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  int decref(void* data) {
    ev::core::EventParms release = ev::core::makeEvent(ev::core::kKindDecref, 0, source_);
    release.data = data;
    return sink_(&release, nullptr);
  }

 private:
  const uint32_t id_;
  const uint32_t source_;
  EventSink sink_ = nullptr;
  std::mutex mutex_;
  std::condition_variable keptOne_;
  std::vector<void*> kept_;  // under mutex_, in posting order
};
