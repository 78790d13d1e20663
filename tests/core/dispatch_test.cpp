// Dispatch through real plug-in libraries: delivery order, references
// taken and released, payloads kept by a plug-in, draining on stop, and
// the slow-handler line.

#include "core_fixture.h"

using namespace ev::core;

namespace {

class DispatchTest : public CoreTest {
 protected:
  // Payloads of the events `fileName` received, in order.
  static std::vector<std::string> received(const std::string& fileName) {
    std::vector<std::string> payloads;
    for (const auto& call : dvrtest::callsOf(fileName))
      if (call.call == "OnEvent") payloads.push_back(call.payload);
    return payloads;
  }

};

TEST_F(DispatchTest, DeliversInOrderToEveryMatchingPluginAndReleasesEverything) {
  install("CameraPI.so", testPluginId(3));
  install("RecorderPI.so", testPluginId(4)).alarmInterest = kInterestConsumesLive;
  install("ViewerPI.so", testPluginId(5)).alarmInterest = kInterestConsumesLive;
  loadAndOpen();
  startDispatch();
  for (int i = 0; i < 10; ++i) {
    const std::string text = "alarm " + std::to_string(i);
    EventParms alarm = eventWith(kKindAlarm, kFlagLive, testPluginId(3), text);
    ASSERT_EQ(dvrtest::post("CameraPI.so", alarm), 0);
  }
  // Stop right away: the ten queued events are still delivered.
  stopDispatch();
  const auto recorder = received("RecorderPI.so");
  ASSERT_EQ(recorder.size(), 10u);
  EXPECT_EQ(recorder.front(), "alarm 0");
  EXPECT_EQ(recorder.back(), "alarm 9");
  EXPECT_EQ(received("ViewerPI.so"), recorder);
  EXPECT_TRUE(received("CameraPI.so").empty());
  EXPECT_EQ(stat(evmem::kLiveBuffers), 0u);
  EXPECT_EQ(stat(evmem::kLiveBytes), 0u);
  for (unsigned holder : {0u, 3u, 4u, 5u}) EXPECT_EQ(stat(evmem::kHolderBase + holder), 0u);
}

TEST_F(DispatchTest, KeptPayloadStaysUntilTheHoldersDecref) {
  install("CameraPI.so", testPluginId(3));
  TestPluginBehaviour& keeper = install("RecorderPI.so", testPluginId(4));
  keeper.videoInterest = kInterestConsumesLive;
  keeper.onEventResult = 1;
  loadAndOpen();
  startDispatch();
  EventParms frame = eventWith(kKindVideo, kFlagLive, testPluginId(3), "key frame");
  frame.tail[10] = 1;
  ASSERT_EQ(dvrtest::post("CameraPI.so", frame), 0);
  ASSERT_TRUE(dvrtest::waitForCall("RecorderPI.so", "OnEvent"));
  const auto delivered = dvrtest::callsOf("RecorderPI.so");
  const auto record = std::find_if(delivered.begin(), delivered.end(),
                                   [](const auto& c) { return c.call == "OnEvent"; })
                          ->inAs<EventParms>();
  ASSERT_TRUE(waitUntil([] { return stat(evmem::kHolderBase) == 0; }));  // dispatch is done
  EXPECT_EQ(stat(evmem::kLiveBuffers), 1u);
  EXPECT_EQ(stat(evmem::kLiveBytes), 9u + 8u);
  EXPECT_EQ(stat(evmem::kHolderBase + 4), 1u);

  EventParms decref = makeEvent(kKindDecref, 0, testPluginId(4));
  decref.data = record.data;
  EXPECT_EQ(dvrtest::post("RecorderPI.so", decref), 0);
  EXPECT_EQ(stat(evmem::kLiveBuffers), 0u);
  EXPECT_EQ(stat(evmem::kLiveBytes), 0u);
  EXPECT_EQ(stat(evmem::kHolderBase + 4), 0u);
}

TEST_F(DispatchTest, SlowHandlersAreReportedButNeverForLogEvents) {
  install("CameraPI.so", testPluginId(3));
  TestPluginBehaviour& slow = install("SlowPI.so", testPluginId(4));
  slow.alarmInterest = kInterestConsumesLive;
  slow.logInterest = kInterestConsumesLive;
  slow.onEventDelayUs = 8000;
  install("LogSinkPI.so", testPluginId(7)).logInterest = kInterestConsumesLive;
  DvrCoreTestPeer(*core).setLogLevel(0, 0);  // the slow line is logged at Debug
  loadAndOpen();
  startDispatch();
  EventParms alarm = eventWith(kKindAlarm, kFlagLive, testPluginId(3), "0123456789");
  ASSERT_EQ(dvrtest::post("CameraPI.so", alarm), 0);
  EventParms line = eventWith(kKindLog, kFlagLive, testPluginId(3), "plug-in line");
  line.setTailWord(0, Warning);
  ASSERT_EQ(dvrtest::post("CameraPI.so", line), 0);
  // The core's own line must be queued before the core stops.
  ASSERT_TRUE(waitUntil([] {
    for (const std::string& text : received("LogSinkPI.so"))
      if (text.find(" took ") != std::string::npos) return true;
    return false;
  }));
  stopDispatch();

  int slowLines = 0;
  for (const std::string& text : received("LogSinkPI.so")) {
    if (text.find(" took ") == std::string::npos) continue;
    ++slowLines;
    EXPECT_TRUE(text.starts_with("SlowPI took ")) << text;
    EXPECT_TRUE(text.ends_with("ms for alarm event from CameraPI [10]")) << text;
  }
  EXPECT_EQ(slowLines, 1);
}

// A clock the test moves by hand, for the report's minute.
std::atomic<int32_t> fakeSeconds{1000};  // 32-bit: no libatomic on the target
DvrCore::SteadyTime fakeClock() {
  return DvrCore::SteadyTime(std::chrono::seconds(fakeSeconds.load()));
}

// Runs inside the sink's OnEvent, on the dispatch thread: when "second"
// arrives, the minute passes and the camera posts "third" while dispatch
// is busy, so the loop takes "third" without an idle second in between
// (an idle second would report on its own).
void minutePassesOnSecond(const char*, const char* call, const void* in, void*) {
  if (std::string_view(call) != "OnEvent") return;
  const auto& event = *static_cast<const EventParms*>(in);
  if (std::string_view(static_cast<const char*>(event.data), event.length) != "second") return;
  fakeSeconds += 60;
  EventParms third = eventWith(kKindAlarm, kFlagLive, testPluginId(3), "third");
  dvrtest::post("CameraPI.so", third);
}

TEST_F(DispatchTest, ReportAtTheFirstPassThenOnceAMinuteWithFreshCounters) {
  install("CameraPI.so", testPluginId(3));
  TestPluginBehaviour& sink = install("LogSinkPI.so", testPluginId(7));
  sink.logInterest = kInterestConsumesLive;
  sink.alarmInterest = kInterestConsumesLive;
  sink.hook = &minutePassesOnSecond;
  loadAndOpen();
  DvrCoreTestPeer peer(*core);
  peer.drainQueue();  // the life-cycle lines are not part of this story
  peer.setReportClock(&fakeClock);
  auto reports = [] {
    std::vector<std::string> texts;
    for (const std::string& text : received("LogSinkPI.so"))
      if (text.starts_with("InQ:")) texts.push_back(text);
    return texts;
  };
  startDispatch();
  EventParms alarm = eventWith(kKindAlarm, kFlagLive, testPluginId(3), "first");
  ASSERT_EQ(dvrtest::post("CameraPI.so", alarm), 0);
  ASSERT_TRUE(waitUntil([&] { return reports().size() == 1; }));
  EXPECT_TRUE(reports()[0].starts_with("InQ:0 events:1 idle:")) << reports()[0];

  // Within the minute: no report, however many idle seconds pass.
  alarm = eventWith(kKindAlarm, kFlagLive, testPluginId(3), "second");
  ASSERT_EQ(dvrtest::post("CameraPI.so", alarm), 0);
  ASSERT_TRUE(waitUntil([&] { return reports().size() == 2; }));
  // The first report's own line, "second" and "third" since the reset.
  EXPECT_TRUE(reports()[1].starts_with("InQ:0 events:3 idle:")) << reports()[1];
  EXPECT_NE(reports()[1].find("\nltm:"), std::string::npos);
  EXPECT_NE(reports()[1].find(" top: Core "), std::string::npos);
}

// On the dispatch thread: the minute passes while "b" is being handled.
void minutePassesOnB(const char*, const char* call, const void* in, void*) {
  if (std::string_view(call) != "OnEvent") return;
  const auto& event = *static_cast<const EventParms*>(in);
  if (std::string_view(static_cast<const char*>(event.data), event.length) == "b") fakeSeconds += 60;
}

// Parses the grouped number behind `label` ("ltm:2,103us" gives 2103).
uint64_t figureAfter(const std::string& text, std::string_view label) {
  uint64_t value = 0;
  for (auto at = text.find(label) + label.size(); at < text.size(); ++at) {
    if (text[at] == ',') continue;
    if (text[at] < '0' || text[at] > '9') break;
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
  }
  return value;
}

// Five records taken in one batch, handled slowly: the report falls due
// while "b" is handled and is written right after the next removal, not
// once the batch is through. Its ltm counts the handler's time on the live
// log line "b".
TEST_F(DispatchTest, TheReportFollowsTheFirstRemovalAfterTheMinuteEvenInsideABatch) {
  install("CameraPI.so", testPluginId(3));
  TestPluginBehaviour& sink = install("LogSinkPI.so", testPluginId(7));
  sink.logInterest = kInterestConsumesLive;
  sink.alarmInterest = kInterestConsumesLive;
  sink.onEventDelayUs = 2000;
  sink.hook = &minutePassesOnB;
  loadAndOpen();
  DvrCoreTestPeer peer(*core);
  peer.drainQueue();
  peer.setReportClock(&fakeClock);
  for (const char* text : {"a", "b", "c", "d", "e"}) {
    EventParms event = eventWith(kKindAlarm, kFlagLive, testPluginId(3), text);
    if (std::string_view(text) == "b") {
      event = eventWith(kKindLog, kFlagLive | kFlagText, testPluginId(3), text);
      event.setTailWord(0, Warning);
    }
    ASSERT_EQ(dvrtest::post("CameraPI.so", event), 0);
  }
  startDispatch();
  auto reports = [] {
    std::vector<std::string> texts;
    for (const std::string& text : received("LogSinkPI.so"))
      if (text.starts_with("InQ:")) texts.push_back(text);
    return texts;
  };
  ASSERT_TRUE(waitUntil([&] { return reports().size() == 2; }));
  // The first report follows "a"; the second follows "c", with "d", "e"
  // and the first report's own line still queued.
  EXPECT_TRUE(reports()[0].starts_with("InQ:4 events:1 ")) << reports()[0];
  EXPECT_TRUE(reports()[1].starts_with("InQ:3 events:2 ")) << reports()[1];
  EXPECT_GE(figureAfter(reports()[1], "ltm:"), 2000u) << reports()[1];
}

}  // namespace
