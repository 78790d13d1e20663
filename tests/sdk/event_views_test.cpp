// The plug-in record as plug-ins read it: typed view selection, kind names
// and the media tail fields.

#include <gtest/gtest.h>

#include "dvr/event.h"

using namespace ev::core;

namespace {

// Each row gives a kind, flags and a byte for tail[11]. The stored flag picks a Stored view first.
// The out byte turns a video or audio kind into its Out view only when the kind has no modifier
// bit. Otherwise the kind alone decides, and kinds without a view give None.
TEST(EventViews, ChosenByStoredFlagThenOutBitThenKind) {
  struct Case {
    uint32_t kind;
    uint32_t flags;
    uint8_t outByte;
    EventView view;
  };
  constexpr Case cases[] = {
      {kKindVideo, kFlagLive, 0, EventView::VideoEvt},
      {kKindVideo, kFlagLive, 0x20, EventView::VideoOutEvt},
      {kKindVideo | kKindModifier, kFlagLive, 0x20, EventView::VideoEvt},  // out bit needs the raw kind
      {kKindVideo, kFlagStored, 0x20, EventView::StoredVideoEvt},
      {kKindAudio, 0, 0x20, EventView::AudioOutEvt},
      {kKindAudio | kKindModifier, kFlagStored, 0, EventView::StoredAudioEvt},
      {kKindAlarm, kFlagStored, 0, EventView::StoredAlarmEvt},
      {kKindPtz, kFlagStored, 0, EventView::None},  // no stored PTZ view
      {kKindPtz, 0, 0, EventView::PTZEvt},
      {kKindSerial, 0, 0, EventView::SerialEvt},
      {kKindWatchdog, 0, 0, EventView::WatchdogEvt},
      {kKindLog, kFlagStored, 0, EventView::StoredLogEvt},
      {kKindLog | kKindModifier, kFlagLive, 0, EventView::LogEvt},
      {kKindConfig, 0, 0, EventView::ConfigEvt},
      {kKindPos, kFlagStored, 0, EventView::StoredPOSEvt},
      {kKindAnalytic, 0, 0, EventView::AnalyticEvt},
      {kKindDecref, 0, 0, EventView::None},
      {0x80000, 0, 0, EventView::None},
  };
  for (const Case& c : cases) {
    EventParms e = makeEvent(c.kind, c.flags, kCoreSource);
    // Places the out byte at tail[11], where selectView looks for it.
    e.tail[11] = c.outByte;
    EXPECT_EQ(selectView(e), c.view) << std::hex << c.kind << " " << c.flags;
  }
}

TEST(EventViews, KindNamesAndMediaTail) {
  EXPECT_STREQ(kindName(kKindAnalytic), "analytic");
  EXPECT_STREQ(kindName(kKindCrypto), "crypto");
  // Zero has a name of its own, while an unmapped bit such as 0x800 falls back to the generic
  // name.
  EXPECT_STREQ(kindName(0), "unspecified");
  EXPECT_STREQ(kindName(0x800), "unknown");

  VideoEvt frame{};
  static_cast<EventParms&>(frame) = makeEvent(kKindVideo, kFlagLive, 0x30000);
  frame.setTailWord(1, 1700000000);
  const uint16_t ms = 999;
  // memcpy writes the 16-bit count into tail bytes 8..9 without assuming their alignment.
  std::memcpy(frame.tail + 8, &ms, sizeof ms);
  frame.tail[10] = 0xFD;  // frame type lives in bits 0..1 only
  EXPECT_EQ(frame.seconds(), 1700000000u);
  EXPECT_EQ(frame.milliseconds(), 999);
  EXPECT_TRUE(frame.isKeyFrame());
  // 0xFD also sets bit 0x20 of tail[10], yet outBit stays false, since the out byte lives at
  // tail[11], which this test never sets.
  EXPECT_FALSE(frame.outBit());
  // size is still that of the base record, because the assignment above copied makeEvent's record
  // into the VideoEvt.
  EXPECT_EQ(frame.size, sizeof(EventParms));
  EXPECT_EQ(frame.tailSize, 152u);
}

}  // namespace
