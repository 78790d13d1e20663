// The memory guard's whole cycle on a hand-moved clock and memory reading:
// entering throttling, a short dip under the limit, the minute's hold on
// the way out, key-frame restarts of throttled streams, and the switch.

#include "core_fixture.h"
#include "core_statistics.h"

#include <stdexcept>

using namespace ev::core;

namespace {

// Readings the test moves by hand. 32-bit atomics: no libatomic on the
// target.
std::atomic<int32_t> guardSeconds{1000};
std::atomic<uint32_t> residentBytes{0};

DvrCore::SteadyTime guardClock() {
  return DvrCore::SteadyTime(std::chrono::seconds(guardSeconds.load()));
}
uint32_t residentReading() { return residentBytes.load(); }
uint64_t oneGibibyte() { return 1ull << 30; }  // a limit of 858,993,440 bytes

constexpr uint32_t kUnder = 858993440;
constexpr uint32_t kOver = 858993441;

class MemoryGuardTest : public CoreTest {
 protected:
  void SetUp() override {
    guardSeconds = 1000;
    residentBytes = kUnder;
    DvrCoreTestPeer(*core).setGuardReadings(&guardClock, &residentReading, &oneGibibyte);
    core->memCheck({});  // the first run only sets the check up
    const auto lines = taken().lines;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("memory limits, throttling:819.2MiB stack:")) << lines[0];
  }

  // One evaluation of the memory check after `seconds` more.
  void checkAfter(int32_t seconds, uint32_t resident) {
    guardSeconds += seconds;
    residentBytes = resident;
    core->memCheck({});
  }

  // What the core queued, log lines and alarms apart; the queue is emptied.
  struct Queued {
    std::vector<std::string> lines, alarms;
  };
  Queued taken() {
    Queued queued;
    DvrCoreTestPeer peer(*core);
    for (const auto& record : peer.peekQueue()) {
      std::string text(static_cast<const char*>(record.data), record.length);
      if (record.kind == kKindLog) queued.lines.push_back(std::move(text));
      if (record.kind == kKindAlarm) queued.alarms.push_back(std::move(text));
    }
    peer.drainQueue();
    return queued;
  }

  // A live frame of stream `source` through the intake.
  int32_t post(uint32_t kind, uint32_t source, bool keyFrame) {
    EventParms frame = eventWith(kind, kFlagLive, source, "frame");
    frame.tail[10] = keyFrame ? 1 : 2;
    return core->pluginEvent(frame);
  }
};

std::string alarmText(int throttling, int32_t seconds) {
  return "<?xml?><zOVU><Memory ID=\"-2147483648\" Throttling=\"" + std::to_string(throttling) +
         "\" Time=\"" + std::to_string(seconds) + "\" mseTime=\"" + std::to_string(seconds) +
         "000\"/></zOVU>";
}

constexpr uint32_t kStreamA = testPluginId(3) | 1;
constexpr uint32_t kStreamB = testPluginId(3) | 2;
constexpr const char* kLow = "available system memory is low, throttling audio/video";
constexpr const char* kOk = "available system memory ok, not throttling audio/video";

TEST_F(MemoryGuardTest, ThrottlingIsEnteredHeldForAMinuteAndLeft) {
  struct Step {
    const char* what;
    int32_t seconds;  // since the previous evaluation
    uint32_t resident;
    const char* line;  // the one log line expected, or null
    int alarm;         // the alarm's Throttling value, or -1 for none
    // Drop codes of the posts made after the evaluation, in this order;
    // kNotPosted skips one.
    int32_t frameA, keyFrameA, audio, frameB;
  };
  constexpr int32_t kNotPosted = -1;
  // Stream B posts nothing while throttled, so it keeps its count.
  const Step steps[] = {
      {"under the limit: a new stream waits", 1, kUnder, nullptr, -1, 3, 0, 0, 0},
      {"over: throttled", 1, kOver, kLow, 1, 5, 5, 5, kNotPosted},
      {"still over", 10, kOver, nullptr, -1, 5, kNotPosted, 5, kNotPosted},
      {"a 30 s dip: drops stop, A restarts", 30, kUnder, nullptr, -1, 3, 0, 0, 0},
      {"over again: no second alarm", 30, kOver, nullptr, -1, 5, kNotPosted, 5, kNotPosted},
      {"59 s under the limit", 59, kUnder, nullptr, -1, 3, kNotPosted, 0, 0},
      {"60 s under: the alarm ends", 1, kUnder, kOk, 0, 3, 0, 0, 0},
  };
  ASSERT_EQ(post(kKindVideo, kStreamB, true), 0);
  uint32_t video = coreStatistics().throttledVideo.load();
  uint32_t audio = coreStatistics().throttledAudio.load();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    checkAfter(s.seconds, s.resident);
    const Queued queued = taken();
    EXPECT_EQ(queued.lines, s.line ? std::vector<std::string>{s.line} : std::vector<std::string>{});
    EXPECT_EQ(queued.alarms, s.alarm < 0 ? std::vector<std::string>{}
                                         : std::vector<std::string>{alarmText(s.alarm, guardSeconds.load())});
    EXPECT_EQ(post(kKindVideo, kStreamA, false), s.frameA) << "frame of A";
    if (s.keyFrameA != kNotPosted) {
      EXPECT_EQ(post(kKindVideo, kStreamA, true), s.keyFrameA) << "key frame of A";
    }
    EXPECT_EQ(post(kKindAudio, kStreamA, false), s.audio) << "audio";
    if (s.frameB != kNotPosted) {
      EXPECT_EQ(post(kKindVideo, kStreamB, false), s.frameB) << "frame of B";
    }
    video += (s.frameA == 5) + (s.keyFrameA == 5);
    audio += s.audio == 5;
    EXPECT_EQ(coreStatistics().throttledVideo.load(), video);
    EXPECT_EQ(coreStatistics().throttledAudio.load(), audio);
    EXPECT_EQ(coreStatistics().memoryInUse.load(), s.resident);
    DvrCoreTestPeer(*core).drainQueue();
  }
}

TEST_F(MemoryGuardTest, SwitchedOffItNeverThrottles) {
  DvrCoreTestPeer(*core).setThrottlingEnabled(false);
  checkAfter(1, kOver);
  const Queued queued = taken();
  EXPECT_TRUE(queued.lines.empty());
  EXPECT_TRUE(queued.alarms.empty());
  EXPECT_EQ(post(kKindAudio, kStreamA, false), 0);
  EXPECT_EQ(post(kKindVideo, kStreamA, true), 0);
  EXPECT_EQ(coreStatistics().memoryInUse.load(), kOver);
}

uint32_t failingReading() { throw std::runtime_error("no reading"); }

// A check that throws loses that check alone: the timer is armed again, the
// failure is logged once in the minute, and the next check throttles.
TEST_F(MemoryGuardTest, ACheckThatThrowsIsLostAloneAndTheTimerIsArmedAgain) {
  DvrCoreTestPeer peer(*core);
  peer.setGuardReadings(&guardClock, &failingReading, &oneGibibyte);
  for (int i = 0; i < 2; ++i) {
    guardSeconds += 2;
    EXPECT_NO_THROW(core->memCheck({}));
    EXPECT_TRUE(peer.memCheckArmed());
  }
  EXPECT_EQ(taken().lines, std::vector<std::string>{"memory check failed: no reading"});
  peer.setGuardReadings(&guardClock, &residentReading, &oneGibibyte);
  checkAfter(2, kOver);
  EXPECT_EQ(taken().lines, std::vector<std::string>{kLow});
}

}  // namespace
