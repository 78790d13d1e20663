// Which plug-in receives which event: one row per matching rule and case,
// against four plug-ins whose identities cover a plain id with sub-source
// bits, a second id, the id-less word 0x80000000 and an id of 0.
#include <map>

#include "plugin_test_base.h"

namespace {

using namespace ev::core;

constexpr uint32_t kLive = kInterestConsumesLive;
constexpr uint32_t kFrom3 = testPluginId(3) | 0x0107;  // sub-source bits are not identity
constexpr uint32_t kFrom5 = testPluginId(5);

enum Target { P3, P5, NoId, ZeroId };

struct MatchCase {
  const char* what;
  uint32_t kind;
  uint32_t flags;
  uint32_t source;
  uint32_t requestId;
  uint32_t tailWord0;
  bool outBit;
  Target target;
  bool expected;
};

constexpr MatchCase kCases[] = {
    // Stored records go to the requester alone, whatever kind and interest.
    {"stored to 3", kKindVideo, kFlagStored, kFrom5, testPluginId(3) | 0x42, 0, false, P3, true},
    {"stored to 3, not 5", kKindVideo, kFlagStored, kFrom5, testPluginId(3), 0, false, P5, false},
    {"stored to core", kKindAlarm, kFlagStored, kFrom3, kCoreSource, 0, false, NoId, true},
    {"stored to core, not id 0", kKindAlarm, kFlagStored, kFrom3, kCoreSource, 0, false, ZeroId, false},
    {"stored to 5, own source", kKindLog, kFlagStored, kFrom5, kFrom5, 0, false, P5, true},
    {"stored without request id, not id 0", kKindAlarm, kFlagStored, kFrom3, 0, 0, false, ZeroId, false},
    // Unmodified media: the source gets it only with the out bit.
    {"video to self", kKindVideo, kFlagLive, kFrom3, 0, 0, false, P3, false},
    {"video out to self", kKindVideo, kFlagLive, kFrom3, 0, 0, true, P3, true},
    {"video from 5", kKindVideo, kFlagLive, kFrom5, 0, 0, false, P3, true},
    {"video, no interest", kKindVideo, kFlagLive, kFrom3, 0, 0, true, P5, false},
    {"audio out to self, no interest", kKindAudio, kFlagLive, kFrom5, 0, 0, true, P5, true},
    {"audio, no interest", kKindAudio, kFlagLive, kFrom5, 0, 0, false, P3, false},
    // Modified media: interest alone, except for plug-ins with id bits 0.
    {"modified video to self", kKindVideo | kKindModifier, kFlagLive, kFrom3, 0, 0, false, P3, true},
    {"modified video, id 0", kKindVideo | kKindModifier, kFlagLive, kFrom3, 0, 0, false, ZeroId, false},
    {"modified video, no id", kKindVideo | kKindModifier, kFlagLive, kFrom3, 0, 0, false, NoId, true},
    {"video, id 0", kKindVideo, kFlagLive, kFrom3, 0, 0, false, ZeroId, true},
    // Alarm, ptz, serial, pos: interest, own events included.
    {"alarm to self", kKindAlarm, kFlagLive, kFrom3, 0, 0, false, P3, true},
    {"alarm, no interest", kKindAlarm, kFlagLive, kFrom3, 0, 0, false, P5, false},
    {"modified ptz", kKindPtz | kKindModifier, kFlagLive, kFrom5, 0, 0, false, NoId, true},
    {"serial", kKindSerial, kFlagLive, kFrom5, 0, 0, false, ZeroId, true},
    {"pos", kKindPos, kFlagLive, kFrom3, 0, 0, false, NoId, true},
    // Watchdog: the source alone.
    {"watchdog to 5", kKindWatchdog, kFlagLive, kFrom5 | 0x9, 0, 0, false, P5, true},
    {"watchdog, not 3", kKindWatchdog, kFlagLive, kFrom5, 0, 0, false, P3, false},
    {"core watchdog to no id", kKindWatchdog, kFlagLive, kCoreSource, 0, 0, false, NoId, true},
    // Log: never back to the source.
    {"log to self", kKindLog, kFlagLive, kFrom3, 0, 0, false, P3, false},
    {"log from 5", kKindLog, kFlagLive, kFrom5, 0, 0, false, P3, true},
    {"log, no interest", kKindLog, kFlagLive, kFrom3, 0, 0, false, P5, false},
    {"core log, not to no id", kKindLog, kFlagLive, kCoreSource, 0, 0, false, NoId, false},
    // Config: everyone but the source, unless tail word 0 asks for it.
    {"config to others", kKindConfig, kFlagLive | kFlagXml, kFrom3, 0, 0, false, P5, true},
    {"config to self", kKindConfig, kFlagLive | kFlagXml, kFrom3, 0, 0, false, P3, false},
    {"config to self asked", kKindConfig, kFlagLive | kFlagXml, kFrom3, 0, 1, false, P3, true},
    // Analytic: the source by tail word 0, the others by interest.
    {"analytic to self", kKindAnalytic, kFlagLive, kFrom3, 0, 0, false, P3, false},
    {"analytic to self asked", kKindAnalytic, kFlagLive, kFrom5, 0, 1, false, P5, true},
    {"analytic from 5", kKindAnalytic, kFlagLive, kFrom5, 0, 0, false, P3, true},
    {"analytic, no interest", kKindAnalytic, kFlagLive, kFrom3, 0, 1, false, P5, false},
    // No other kind reaches anyone.
    {"unspecified", kKindUnspecified, kFlagLive, kFrom5, 0, 1, false, NoId, false},
    {"decref", kKindDecref, kFlagLive, kFrom5, 0, 1, false, NoId, false},
    {"cancel", kKindCancel, kFlagLive, kFrom5, 0, 1, false, NoId, false},
    {"ipc", kKindIpc, kFlagLive, kFrom5, 0, 1, false, NoId, false},
    {"crypto", kKindCrypto, kFlagLive, kFrom5, 0, 1, false, NoId, false},
    {"unknown 0x800", 0x800, kFlagLive, kFrom5, 0, 1, false, NoId, false},
    {"unknown 0x20000", 0x20000, kFlagLive, kFrom5, 0, 1, false, NoId, false},
    {"two kinds", kKindVideo | kKindAlarm, kFlagLive, kFrom5, 0, 1, true, NoId, false},
};

void setAllInterests(TestPluginBehaviour& b, uint32_t word) {
  b.videoInterest = b.audioInterest = b.alarmInterest = b.ptzInterest = b.serialInterest = word;
  b.watchdogInterest = b.logInterest = b.reservedInterest = b.posInterest = word;
  b.analyticInterest = word;
}

using ConsumerMatchTest = PluginHostTest;

TEST_F(ConsumerMatchTest, FollowsEveryRule) {
  TestPluginBehaviour& p3 = dvrtest::behaviour("P3.so");
  p3.pluginId = kFrom3;
  p3.videoInterest = p3.alarmInterest = p3.logInterest = p3.analyticInterest = kLive;
  TestPluginBehaviour& p5 = dvrtest::behaviour("P5.so");
  p5.pluginId = kFrom5;
  setAllInterests(p5, kInterestAnswersSearch);  // the search bit is not the live bit
  TestPluginBehaviour& noId = dvrtest::behaviour("NoId.so");
  setAllInterests(noId, kLive);
  TestPluginBehaviour& zeroId = dvrtest::behaviour("ZeroId.so");
  zeroId.pluginId = 0x000000AB;
  setAllInterests(zeroId, 0xFFFFFFFF);

  std::map<Target, std::shared_ptr<Plugin>> plugins = {
      {P3, load("bare", "P3.so")},
      {P5, load("bare", "P5.so")},
      {NoId, load("bare", "NoId.so")},
      {ZeroId, load("bare", "ZeroId.so")},
  };
  for (const auto& entry : plugins) ASSERT_TRUE(entry.second->hasLibrary());

  for (const MatchCase& c : kCases) {
    EventParms e = makeEvent(c.kind, c.flags, c.source);
    e.requestId = c.requestId;
    e.setTailWord(0, c.tailWord0);
    if (c.outBit) e.tail[11] |= 0x20;
    EXPECT_EQ(plugins[c.target]->consumerMatch(e), c.expected) << c.what;
  }
}

}  // namespace
