// Memory watch and audio/video throttling. memCheck, throttle and the
// alarms they raise run on the io thread; dropAudioVideoIf on every thread
// that posts media.

#include <chrono>
#include <cstdlib>

#include "byte_size.h"
#include "console_line.h"
#include "core_statistics.h"
#include "dvr_core.h"
#include "log_sev.h"
#include "memory_figures.h"
#include "payload_pool.h"
#include "memory_alarm_document.h"

using namespace ev::core;
using namespace std::chrono;

namespace {
constexpr uint64_t kNeverThrottleLimit = 4ull << 30;
constexpr auto kCheckPeriod = milliseconds(250);
constexpr auto kRecoveryHold = seconds(60);
// Resident bytes beyond the live payloads that a throttled process may
// carry without asking the allocator to give memory back: about what its
// code, stacks and rings take.
constexpr uint32_t kSpareBeforeRelease = 4u << 20;
}  // namespace

// Payload blocks freed after a burst (a stalled consumer, a long queue)
// stay with the payload pool and the allocator, and the resident size would keep the core
// throttled long after the memory is out of use. From throttling until the
// all-clear, when more is resident than the live payloads explain, both
// give their spare back before the reading. Outside such an
// episode the allocator keeps its reserve, so steady traffic reuses warm
// pages.
uint32_t DvrCore::residentReading() {
  const uint32_t resident = guardReadings_.resident();
  if (lowMemorySince_ == SteadyTime::max()) return resident;
  const uint32_t live = evmem::stats[evmem::kLiveBytes].load(std::memory_order_relaxed);
  if (resident <= live || resident - live <= kSpareBeforeRelease) return resident;
  payload_pool::releaseSpare();
  releaseFreedMemory();
  return guardReadings_.resident();
}

void DvrCore::memCheck(const boost::system::error_code& ec) {
  // Cancelled at shutdown, or a check that was already due when Stop came.
  if (ec || stopping()) {
    memTimerPending_ = false;
    return;
  }
  const auto now = guardReadings_.clock();
  // Whatever a check runs into (no memory for an alarm's text, a reading
  // that fails), only that check is lost: the guard keeps watching.
  try {
    measureMemory(now);
  } catch (const std::exception& e) {
    if (memCheckFailureLog_.due()) logQuietly<Error>("memory check failed: {}", e.what());
  } catch (...) {
    if (memCheckFailureLog_.due()) logQuietly<Error>("memory check failed");
  }
  const auto next = now > SteadyTime::max() - kCheckPeriod ? SteadyTime::max() : now + kCheckPeriod;
  memTimer_.expires_at(next);
  memTimer_.async_wait([this](const boost::system::error_code& e) { memCheck(e); });
  memTimerPending_ = true;
}

void DvrCore::measureMemory(SteadyTime now) {
  MemoryCheckState& state = memCheckState_;
  if (!state.started) {
    state.started = true;
    state.stackLimit = stackSoftLimit();
    state.memoryLimit = memoryLimitFor(guardReadings_.machineRam());
    state.lastCheck = guardReadings_.clock();
    state.lastWallMs = wallClockMs();
  }
  const int64_t wallNowMs = wallClockMs();
  const auto elapsed = now - state.lastCheck;
  if ((elapsed > -milliseconds(1) && elapsed < milliseconds(1)) || elapsed >= hours(24)) {
    logSev<Info>("memory limits, throttling:{} stack:{}",
                 formatByteSize(static_cast<int64_t>(state.memoryLimit)),
                 formatByteSize(static_cast<int64_t>(state.stackLimit)));
  }
  if (elapsed >= seconds(1)) {
    const int64_t wallMs = wallNowMs - state.lastWallMs;
    const int64_t steadyMs = duration_cast<milliseconds>(elapsed).count();
    if (std::llabs(wallMs) > steadyMs + 999)
      logSev<Warning>("system time changed by {:.2f}seconds", static_cast<double>(wallMs) / 1000.0);
    state.lastWallMs = wallNowMs;
    const uint32_t resident = residentReading();
    coreStatistics().memoryInUse.store(resident, std::memory_order_relaxed);
    throttle(state.memoryLimit < kNeverThrottleLimit && resident > state.memoryLimit);
    state.lastCheck = now;
  }
}

void DvrCore::throttle(bool low) {
  if (!throttlingEnabled_) return;
  const auto now = guardReadings_.clock();
  throttled_.store(low);
  if (low) {
    if (lowMemorySince_ == SteadyTime::max()) {
      logSev<Warning>("available system memory is low, throttling audio/video");
      memAlarm();
    }
    lowMemorySince_ = now;
    return;
  }
  // Alarms leave the throttled state only after a minute under the limit;
  // dropping has already stopped with the first good reading.
  if (lowMemorySince_ == SteadyTime::max() || now - kRecoveryHold < lowMemorySince_) return;
  logSev<Warning>("available system memory ok, not throttling audio/video");
  memAlarm();
  lowMemorySince_ = SteadyTime::max();
}

void DvrCore::memAlarm() {
  const int64_t nowNs = duration_cast<nanoseconds>(guardReadings_.clock().time_since_epoch()).count();
  const std::string text = buildMemoryAlarmText(throttled_.load(), nowNs);
  EventParms alarm = makeEvent(kKindAlarm, kFlagLive | kFlagXml, kCoreSource);
  alarm.length = static_cast<uint32_t>(text.size());
  alarm.data = const_cast<char*>(text.data());
  queueEvent(alarm);
}

int32_t DvrCore::dropAudioVideoIf(const EventParms& event) {
  if (!(event.flags & kFlagLive) || (event.kind != kKindVideo && event.kind != kKindAudio))
    return kPass;
  if (throttled_.load(std::memory_order_relaxed)) {
    CoreStatistics::bump(event.kind == kKindVideo ? coreStatistics().throttledVideo
                                                  : coreStatistics().throttledAudio);
    gopTable_.restartStream(event.source);
    return kDropThrottled;
  }
  if (event.kind != kKindVideo || (event.flags & kFlagStored) || mediaOutBit(event)) return kPass;
  const bool keyFrame = (event.tail[10] & 0x3u) == 1;
  return gopTable_.admitVideoFrame(event.source, keyFrame, maxGopLen_);
}
