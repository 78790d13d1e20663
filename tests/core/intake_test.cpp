// Event intake: requests answered at once, everything else copied once and
// queued, and the stopping rules.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core_fixture.h"

using namespace ev::core;

namespace {

class IntakeTest : public CoreTest {};

TEST_F(IntakeTest, QueuesOneCopyOfThePayloadWithTheCoreReference) {
  std::string text = "frame bytes";
  EventParms e = eventWith(kKindAlarm, kFlagLive, testPluginId(3), text);
  const uint32_t buffers = stat(evmem::kLiveBuffers);
  const uint32_t bytes = stat(evmem::kLiveBytes);
  const uint32_t coreRefs = stat(evmem::kHolderBase);

  ASSERT_EQ(DvrCore::eventReceiver(&e, nullptr), 0);
  EXPECT_EQ(stat(evmem::kLiveBuffers), buffers + 1);
  EXPECT_EQ(stat(evmem::kLiveBytes), bytes + text.size() + 8);
  EXPECT_EQ(stat(evmem::kHolderBase), coreRefs + 1);

  text.assign(text.size(), 'x');  // the poster owns its bytes again at once
  DvrCoreTestPeer peer(*core);
  const auto records = peer.drainQueue();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].length, 11u);
  EXPECT_NE(records[0].data, e.data);
  EXPECT_EQ(stat(evmem::kLiveBuffers), buffers);
  EXPECT_EQ(stat(evmem::kLiveBytes), bytes);
  EXPECT_EQ(stat(evmem::kHolderBase), coreRefs);
}

TEST_F(IntakeTest, PayloadlessRecordsTravelWithoutBuffer) {
  std::string text = "ignored";
  EventParms withData = eventWith(kKindAlarm, kFlagLive, testPluginId(3), text);
  withData.length = 0;
  EventParms nullData = makeEvent(kKindAlarm, kFlagLive, testPluginId(3));
  nullData.length = 40;  // a null pointer forces the length to 0
  const uint32_t buffers = stat(evmem::kLiveBuffers);
  EXPECT_EQ(DvrCore::eventReceiver(&withData, nullptr), 0);
  EXPECT_EQ(DvrCore::eventReceiver(&nullData, nullptr), 0);
  EXPECT_EQ(nullData.length, 0u);
  EXPECT_EQ(stat(evmem::kLiveBuffers), buffers);
  for (const auto& record : DvrCoreTestPeer(*core).drainQueue()) {
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.length, 0u);
  }
}

// Cancels and their queries are answered at once and never queued; with
// no search running, a cancel has nothing to keep (the search tests cover
// a cancel that meets a running search).
TEST_F(IntakeTest, CancelAndCancelQuery) {
  EventParms query = makeEvent(kKindCancel, kFlagQuery, testPluginId(4));
  query.requestId = 77;
  EventParms cancel = makeEvent(kKindCancel | kKindModifier, 0, testPluginId(4));
  cancel.requestId = 77;
  EXPECT_EQ(core->pluginEvent(query), 0);
  EXPECT_EQ(core->pluginEvent(cancel), 0);
  EXPECT_EQ(core->pluginEvent(query), 1);  // answered though nobody serves search 77
  EXPECT_EQ(DvrCoreTestPeer(*core).queued(), 0u);
}

TEST_F(IntakeTest, LogLevelQueryAnswersThePostersLevel) {
  DvrCoreTestPeer(*core).setLogLevel(5, 60);
  struct Case {
    uint32_t source;
    int32_t level;
  };
  for (const Case& c : {Case{testPluginId(3), 25}, Case{testPluginId(5) | 0x12, 60},
                        Case{kCoreSource, 25}}) {
    EventParms query = makeEvent(kKindLog, kFlagQuery, c.source);
    EXPECT_EQ(core->pluginEvent(query), c.level) << std::hex << c.source;
  }
}

TEST_F(IntakeTest, LiveLogLinesBelowTheLevelAreConsumed) {
  DvrCoreTestPeer peer(*core);
  peer.setLogLevel(3, 50);
  struct Case {
    uint32_t kind;
    uint32_t flags;
    uint32_t level;
    bool queued;
  };
  constexpr Case cases[] = {
      {kKindLog, kFlagLive, 49, false},
      {kKindLog, kFlagLive, 50, true},
      {kKindLog | kKindModifier, kFlagLive, 100, false},  // modified kinds read as level 0
      {kKindLog, 0, 0, true},                             // stored lines pass unfiltered
  };
  for (const Case& c : cases) {
    EventParms line = eventWith(c.kind, c.flags, testPluginId(3), "line");
    line.setTailWord(0, c.level);
    EXPECT_EQ(core->pluginEvent(line), 0);
    EXPECT_EQ(peer.drainQueue().size(), c.queued ? 1u : 0u) << c.level;
  }
  EventParms empty = makeEvent(kKindLog, kFlagLive, testPluginId(3));
  empty.setTailWord(0, 100);
  EXPECT_EQ(core->pluginEvent(empty), 0);
  EXPECT_EQ(peer.queued(), 0u);
}

// A decref whose count goes from 2 to 1 only drops its holder's word; the
// last one frees the block. Served after Stop, unlike ordinary events.
TEST_F(IntakeTest, DecrefReleasesTheSendersReferenceAlsoAfterStop) {
  struct Case {
    uint32_t source;
    unsigned holder;
  };
  DvrCoreTestPeer peer(*core);
  const uint32_t buffers = stat(evmem::kLiveBuffers);
  const uint32_t bytes = stat(evmem::kLiveBytes);
  core->Stop();
  for (const Case& c : {Case{testPluginId(9) | 0x0101, 9}, Case{kCoreSource, 0}}) {
    std::string text = "payload";
    EventParms alarm = eventWith(kKindAlarm, kFlagLive, testPluginId(3), text);
    EXPECT_EQ(core->pluginEvent(alarm), 1);  // stopping: refused
    ASSERT_EQ(core->queueEvent(alarm), 0);   // the core's own events still queue
    void* data = peer.peekQueue().at(0).data;
    const uint32_t holderRefs = stat(evmem::kHolderBase + c.holder);
    core->incRef(data, c.holder);
    peer.drainQueue();  // the core's queue reference goes: 2 -> 1
    EXPECT_EQ(stat(evmem::kLiveBuffers), buffers + 1);
    EXPECT_EQ(stat(evmem::kLiveBytes), bytes + 15);
    EXPECT_EQ(stat(evmem::kHolderBase + c.holder), holderRefs + (c.holder == 0 ? 0 : 1));

    EventParms decref = makeEvent(kKindDecref, 0, c.source);
    decref.data = data;
    EXPECT_EQ(core->pluginEvent(decref), 0);
    EXPECT_EQ(stat(evmem::kLiveBuffers), buffers);
    EXPECT_EQ(stat(evmem::kLiveBytes), bytes);
    EXPECT_EQ(stat(evmem::kHolderBase + c.holder), holderRefs - (c.holder == 0 ? 1 : 0));
  }
}

// A decref that could free what somebody else still holds is refused with
// 1 and changes nothing: a holder giving back more than it holds, and
// pointers that are not live event buffers, which are not read at all.
TEST_F(IntakeTest, DecrefsThatAreNotOwedAreRefusedAndFreeNothing) {
  DvrCoreTestPeer peer(*core);
  std::string text = "payload";
  EventParms alarm = eventWith(kKindAlarm, kFlagLive, testPluginId(3), text);
  ASSERT_EQ(core->pluginEvent(alarm), 0);
  void* queued = peer.peekQueue().at(0).data;
  core->incRef(queued, 9);  // plug-in 9 keeps it beside the queue's reference
  EventParms decref = makeEvent(kKindDecref, 0, testPluginId(9));
  decref.data = queued;
  ASSERT_EQ(core->pluginEvent(decref), 0);

  EventParms gone = eventWith(kKindAlarm, kFlagLive, testPluginId(3), text);
  ASSERT_EQ(core->queueEvent(gone), 0);
  std::string frame(70000, 'f');
  EventParms goneLarge = eventWith(kKindAlarm, kFlagLive, testPluginId(3), frame);
  ASSERT_EQ(core->queueEvent(goneLarge), 0);
  void* freed = peer.peekQueue().at(1).data;
  void* freedLarge = peer.peekQueue().at(2).data;
  core->decRef(freed, 0);  // the queue's only reference: freed
  core->decRef(freedLarge, 0);
  static char foreign[64] = "not an event buffer";
  // Reading in front of this pointer would fault.
  const long page = sysconf(_SC_PAGESIZE);
  void* mapping = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  ASSERT_EQ(munmap(mapping, page), 0);
  void* unmapped = static_cast<char*>(mapping) + 64;
  struct Case {
    const char* what;
    void* data;
    uint32_t source;
  };
  const Case cases[] = {
      {"the same holder again", queued, testPluginId(9)},
      {"a holder that never held it", queued, testPluginId(0x22)},
      {"a pointer that was never a buffer", foreign + 32, kCoreSource},
      {"a misaligned pointer", foreign + 33, kCoreSource},
      {"a buffer already freed", freed, kCoreSource},
      {"a buffer over 4 KiB already freed", freedLarge, kCoreSource},
      {"a pointer into unmapped memory", unmapped, kCoreSource},
      {"a pointer just past address 0", reinterpret_cast<void*>(0x10), kCoreSource},
      {"a pointer whose header would lie below address 0", reinterpret_cast<void*>(0x4), kCoreSource},
  };
  const uint32_t buffers = stat(evmem::kLiveBuffers);
  const uint32_t coreRefs = stat(evmem::kHolderBase);
  for (const Case& c : cases) {
    decref.data = c.data;
    decref.source = c.source;
    EXPECT_EQ(core->pluginEvent(decref), 1) << c.what;
    EXPECT_EQ(stat(evmem::kLiveBuffers), buffers) << c.what;
    EXPECT_EQ(stat(evmem::kHolderBase), coreRefs) << c.what;
    EXPECT_EQ(stat(evmem::kHolderBase + 9), 0u) << c.what;
    EXPECT_EQ(stat(evmem::kHolderBase + 0x22), 0u) << c.what;
  }
  EXPECT_EQ(std::string(static_cast<char*>(queued), text.size()), text);  // still intact
  // The queue's own reference still releases the buffer.
  peer.drainQueue();
  EXPECT_EQ(stat(evmem::kLiveBuffers), buffers - 1);
}

// What a plug-in holding the last reference may do instead of a decref:
// take its holder word, the count and words 0 and 17 down and free the
// block on its header address. The block is the allocator's own, and the
// core goes on queueing and releasing buffers, at that address too.
TEST_F(IntakeTest, APluginHoldingTheLastReferenceMayFreeTheBlockItself) {
  DvrCoreTestPeer peer(*core);
  const uint32_t buffers = stat(evmem::kLiveBuffers);
  const uint32_t bytes = stat(evmem::kLiveBytes);
  for (std::size_t length : {std::size_t{7}, std::size_t{70000}}) {
    std::string payload(length, 'k');
    EventParms alarm = eventWith(kKindAlarm, kFlagLive, testPluginId(3), payload);
    ASSERT_EQ(core->queueEvent(alarm), 0);
    void* kept = peer.peekQueue().at(0).data;
    core->incRef(kept, 9);
    peer.drainQueue();
    EventBufferHeader* header = bufferHeaderOf(kept);
    ASSERT_EQ(header->refCount.load(), 1u);
    evmem::stats[evmem::kHolderBase + 9].fetch_sub(1);
    header->refCount.fetch_sub(1);
    evmem::stats[evmem::kLiveBuffers].fetch_sub(1);
    evmem::stats[evmem::kLiveBytes].fetch_sub(header->totalSize);
    std::free(header);

    // The allocator may place the next buffers where the freed one was.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(core->queueEvent(alarm), 0);
    void* keptAgain = peer.peekQueue().at(0).data;
    core->incRef(keptAgain, 9);
    EXPECT_EQ(peer.drainQueue().size(), 3u);
    EventParms decref = makeEvent(kKindDecref, 0, testPluginId(9));
    decref.data = keptAgain;
    EXPECT_EQ(core->pluginEvent(decref), 0) << length;
    EXPECT_EQ(stat(evmem::kLiveBuffers), buffers) << length;
    EXPECT_EQ(stat(evmem::kLiveBytes), bytes) << length;
    EXPECT_EQ(stat(evmem::kHolderBase + 9), 0u) << length;
  }
}

// Only unmodified live video frames are held to key frames; everything
// else media-like passes.
TEST_F(IntakeTest, LiveVideoStreamsStartOnAKeyFrame) {
  struct Case {
    uint32_t kind;
    uint32_t flags;
    uint8_t frameType;
    uint8_t outByte;
    int32_t result;
  };
  constexpr Case cases[] = {
      {kKindVideo, kFlagLive, 2, 0, 3},                     // a new stream waits
      {kKindVideo | kKindModifier, kFlagLive, 2, 0, 0},     // modified kinds pass
      {kKindVideo, 0, 2, 0, 0},                             // not live
      {kKindVideo, kFlagLive | kFlagStored, 2, 0, 0},       // stored frames
      {kKindVideo, kFlagLive, 2, 0x20, 0},                  // going out to a device
      {kKindAudio, kFlagLive, 2, 0, 0},                     // audio never waits
      {kKindVideo, kFlagLive, 1, 0, 0},                     // the key frame
      {kKindVideo, kFlagLive, 2, 0, 0},                     // and what follows it
  };
  std::string text = "frame";
  for (const Case& c : cases) {
    EventParms frame = eventWith(c.kind, c.flags, testPluginId(3) | 7, text);
    frame.tail[10] = c.frameType;
    frame.tail[11] = c.outByte;
    EXPECT_EQ(core->pluginEvent(frame), c.result) << std::hex << c.kind << " " << c.flags;
  }
  EXPECT_EQ(DvrCoreTestPeer(*core).drainQueue().size(), 7u);
}

TEST_F(IntakeTest, SearchRepliesOnlyFromSearchThreads) {
  std::string text = "reply";
  EventParms reply = eventWith(kKindAlarm, kFlagLive, testPluginId(3), text);
  reply.requestId = 7;
  const uint32_t buffers = stat(evmem::kLiveBuffers);
  const uint32_t bytes = stat(evmem::kLiveBytes);
  EXPECT_EQ(core->pluginEvent(reply), 1);
  EXPECT_EQ(stat(evmem::kLiveBuffers), buffers);
  EXPECT_EQ(stat(evmem::kLiveBytes), bytes);
  EXPECT_EQ(DvrCoreTestPeer(*core).queued(), 0u);

  // The same record from the core's own producers is no reply: queued.
  EventParms own = eventWith(kKindAlarm, kFlagLive, 0x12, text);
  own.requestId = 7;
  EXPECT_EQ(core->queueEvent(own), 0);
  EXPECT_EQ(DvrCoreTestPeer(*core).drainQueue().size(), 1u);
}

// The ring doubles while its records wrap around its end: they come out
// in the order they went in, each the record that was queued byte for
// byte, whatever part of its tail it uses.
TEST(EventQueueRing, GrowsWhileWrappedAndGivesBackEachRecordWhole) {
  EventQueue queue;
  uint32_t pushed = 0, popped = 0;
  auto recordNumber = [](uint32_t n) {
    EventParms record = makeEvent(kKindAlarm, 0, 0);
    record.requestId = n;
    record.data = reinterpret_cast<void*>(uintptr_t{n} * 8);
    record.length = n;
    // No tail, a tail byte somewhere, or a full tail.
    if (n % 3 == 1) record.tail[n % kTailBodyBytes] = static_cast<uint8_t>(n | 1);
    if (n % 3 == 2) std::memset(record.tail, 0xA5, kTailBodyBytes);
    return record;
  };
  auto push = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) queue.push_back(recordNumber(pushed++));
  };
  auto popAndCheck = [&](uint32_t until) {
    for (; popped < until && !queue.empty(); ++popped) {
      const EventParms expected = recordNumber(popped);
      const EventParms record = queue.front();
      ASSERT_EQ(std::memcmp(&record, &expected, sizeof record), 0) << "record " << popped;
      queue.pop_front();
    }
  };
  push(300);  // about half the first ring
  popAndCheck(200);
  const std::size_t firstCapacity = queue.capacity();
  push(300);  // wraps past the ring's end
  ASSERT_EQ(queue.capacity(), firstCapacity);
  push(1000);  // the full ring doubles with its head inside it
  ASSERT_GT(queue.capacity(), firstCapacity);
  ASSERT_EQ(queue.size(), 1400u);
  std::vector<uint32_t> seen;
  queue.forEach([&](const EventParms& r) { seen.push_back(r.requestId); });
  for (uint32_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], popped + i);
  popAndCheck(pushed);
  EXPECT_EQ(popped, pushed);
  EXPECT_EQ(queue.usedBytes(), 0u);
}

}  // namespace
