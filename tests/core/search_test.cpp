// Searches through real plug-ins: one thread per serving plug-in, replies
// admitted only from those threads and only while the search stands, one
// reply buffer in flight per thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core_fixture.h"
#include "core_statistics.h"
#include "recent_cancels.h"
#include "search_handler.h"

using namespace ev::core;

namespace {

// What the serving plug-in's search thread does and sees.
struct Server {
  std::atomic<int> firstReply{-1};
  std::atomic<int> secondReply{-1};
  std::atomic<bool> cancelledSeen{false};
  // Cancel the search instead of sending the first reply, so that the
  // second has no predecessor to wait for.
  std::atomic<bool> cancelFirst{false};
  // Live event buffers gained across the second reply.
  std::atomic<int> buffersGainedBySecond{0};
};

// Runs inside OnSearch, on the search thread: two replies with payloads.
void serveTwoReplies(const char* fileName, const char* call, const void* in, void* context) {
  if (std::string_view(call) != "OnSearch") return;
  auto& server = *static_cast<Server*>(context);
  const auto& request = *static_cast<const EventParms*>(in);
  std::string first = "reply one";
  EventParms reply = eventWith(kKindAlarm, kFlagStored, testPluginId(0x40), first);
  reply.requestId = request.requestId;
  if (server.cancelFirst) {
    EventParms cancel = makeEvent(kKindCancel, 0, testPluginId(0x40));
    cancel.requestId = request.requestId;
    dvrtest::post(fileName, cancel);
  } else {
    server.firstReply = dvrtest::post(fileName, reply);
  }
  EventParms query = makeEvent(kKindCancel, kFlagQuery, testPluginId(0x40));
  query.requestId = request.requestId;
  server.cancelledSeen = dvrtest::post(fileName, query) == 1;
  std::string second = "reply two";
  reply.data = second.data();
  const auto buffers = static_cast<int>(evmem::stats[evmem::kLiveBuffers].load());
  const int result = dvrtest::post(fileName, reply);
  server.buffersGainedBySecond = static_cast<int>(evmem::stats[evmem::kLiveBuffers].load()) - buffers;
  server.secondReply = result;  // last: the test waits for it
}

class SearchTest : public CoreTest {
 protected:
  void SetUp() override {
    TestPluginBehaviour& serving = install("StoragePI.so", testPluginId(0x40));
    serving.hook = &serveTwoReplies;
    serving.hookContext = &server;
    install("ViewerPI.so", testPluginId(0x41), "bare");  // cannot serve searches
    loadAndOpen();
    DvrCoreTestPeer(*core).drainQueue();
  }

  // A request from a plug-in thread: no plug-in id in the source word.
  int32_t request(uint32_t id, std::string_view text = "last hour") {
    EventParms search = eventWith(kKindAlarm, kFlagLive, 0x0007, text);
    search.requestId = id;
    return core->pluginEvent(search);
  }

  static bool waitFor(const std::atomic<int>& value) {
    return waitUntil([&] { return value.load() != -1; });
  }

  void TearDown() override {
    // Let every search thread leave its plug-in before the plug-ins go;
    // releasing queued replies lets a held-back one through.
    DvrCoreTestPeer peer(*core);
    EXPECT_TRUE(waitUntil([&] {
      peer.drainQueue();
      return !peer.searchThreadsRegistered();
    }));
    peer.drainQueue();
    core->closePlugins();
    core->unloadPlugins();
  }

  Server server;
};

TEST_F(SearchTest, SecondReplyWaitsUntilTheFirstIsReleased) {
  ASSERT_EQ(request(7), 0);  // consumed: nothing of it is queued
  ASSERT_TRUE(waitFor(server.firstReply));
  EXPECT_EQ(server.firstReply.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.secondReply.load(), -1);  // held back: the first is still referenced

  DvrCoreTestPeer peer(*core);
  auto replies = peer.drainQueue();  // the last reference to the first reply goes
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].requestId, 7u);
  ASSERT_TRUE(waitFor(server.secondReply));
  EXPECT_EQ(server.secondReply.load(), 0);
  EXPECT_FALSE(server.cancelledSeen.load());
  EXPECT_EQ(dvrtest::callNames("ViewerPI.so").size(), 2u);  // Load, Open: no search
}

// A reply held back for its predecessor's release gives up as soon as its
// search is cancelled or the core stops, and is refused: nothing released
// the first reply here.
TEST_F(SearchTest, AHeldBackReplyIsRefusedOnCancelAndOnStop) {
  for (const bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "stop" : "cancel");
    server.firstReply = -1;
    server.secondReply = -1;
    ASSERT_EQ(request(7), 0);
    ASSERT_TRUE(waitFor(server.firstReply));
    EXPECT_EQ(server.firstReply.load(), 0);
    if (byStop) {
      core->Stop();
    } else {
      EventParms cancel = makeEvent(kKindCancel, 0, testPluginId(0x41));
      cancel.requestId = 7;
      ASSERT_EQ(core->pluginEvent(cancel), 0);
    }
    ASSERT_TRUE(waitFor(server.secondReply));
    EXPECT_EQ(server.secondReply.load(), 1);
    DvrCoreTestPeer(*core).drainQueue();
  }
}

TEST_F(SearchTest, CancelledSearchesDropTheirReplies) {
  EventParms cancel = makeEvent(kKindCancel, 0, testPluginId(0x41));
  cancel.requestId = 9;
  ASSERT_EQ(core->pluginEvent(cancel), 0);
  ASSERT_EQ(request(9), 0);  // a new request clears the cancellation...
  ASSERT_TRUE(waitFor(server.firstReply));
  EXPECT_EQ(server.firstReply.load(), 0);
  DvrCoreTestPeer(*core).drainQueue();
  ASSERT_TRUE(waitFor(server.secondReply));
  EXPECT_FALSE(server.cancelledSeen.load());
  EXPECT_EQ(server.secondReply.load(), 0);
  DvrCoreTestPeer(*core).drainQueue();
  ASSERT_TRUE(waitUntil([&] { return !DvrCoreTestPeer(*core).searchThreadsRegistered(); }));

  // ...and a cancel while the search runs drops what its thread sends
  // after it, payload buffer included.
  server.firstReply = -1;
  server.secondReply = -1;
  server.cancelFirst = true;
  ASSERT_EQ(request(9), 0);
  ASSERT_TRUE(waitFor(server.secondReply));
  EXPECT_TRUE(server.cancelledSeen.load());
  EXPECT_EQ(server.secondReply.load(), 1);
  EXPECT_EQ(server.buffersGainedBySecond.load(), 0);
  EXPECT_EQ(DvrCoreTestPeer(*core).queued(), 0u);
}

TEST_F(SearchTest, WhatIsNotASearchRequest) {
  dvrtest::behaviour("StoragePI.so").hook = nullptr;
  DvrCoreTestPeer peer(*core);
  EXPECT_EQ(request(0), 0);  // no search id: an ordinary event
  EXPECT_EQ(peer.drainQueue().size(), 1u);
  // No data: consumed, not queued, and no search counted or started.
  const uint32_t searches = coreStatistics().searchRequests.load();
  EXPECT_EQ(request(5, ""), 0);
  EXPECT_EQ(peer.queued(), 0u);
  EXPECT_EQ(coreStatistics().searchRequests.load(), searches);
  EventParms fromPlugin = eventWith(kKindAlarm, kFlagLive, testPluginId(0x41), "x");
  fromPlugin.requestId = 5;
  EXPECT_EQ(core->pluginEvent(fromPlugin), 1);  // a reply from no search thread
  EXPECT_EQ(peer.queued(), 0u);
}

// Holds each search thread inside OnSearch until the test opens it; the
// thread then asks whether its search was cancelled.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> cancelSeen{-1};

  void letThrough() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

void waitAtGate(const char* fileName, const char* call, const void* in, void* context) {
  if (std::string_view(call) != "OnSearch") return;
  auto& gate = *static_cast<Gate*>(context);
  {
    std::unique_lock lock(gate.mutex);
    gate.opened.wait(lock, [&] { return gate.open; });
  }
  EventParms query = makeEvent(kKindCancel, kFlagQuery, testPluginId(0x40));
  query.requestId = static_cast<const EventParms*>(in)->requestId;
  gate.cancelSeen = dvrtest::post(fileName, query);
}

EventParms cancelOf(uint32_t id, uint32_t flags = 0) {
  EventParms cancel = makeEvent(kKindCancel, flags, testPluginId(0x41));
  cancel.requestId = id;
  return cancel;
}

// A query answers for every recent cancel, served or not, until a new
// request reuses the id.
TEST_F(SearchTest, CancelQueriesAnswerUntilANewRequestReusesTheId) {
  Gate gate;
  TestPluginBehaviour& serving = dvrtest::behaviour("StoragePI.so");
  serving.hookContext = &gate;
  serving.hook = &waitAtGate;
  EventParms cancel = cancelOf(300);
  EventParms query = cancelOf(300, kFlagQuery);
  ASSERT_EQ(request(300), 0);
  ASSERT_EQ(core->pluginEvent(cancel), 0);
  EXPECT_EQ(core->pluginEvent(query), 1);
  gate.letThrough();
  DvrCoreTestPeer(*core).waitForSearchThreads();
  serving.hook = nullptr;
  EXPECT_EQ(gate.cancelSeen.load(), 1);    // the search saw its cancel
  EXPECT_EQ(core->pluginEvent(query), 1);  // and it is still answered after the search
  ASSERT_EQ(request(300), 0);
  EXPECT_EQ(core->pluginEvent(query), 0);  // a new request reuses the id afresh
  DvrCoreTestPeer(*core).waitForSearchThreads();

  // Nobody serves search 301: its cancel is answered all the same.
  EventParms other = cancelOf(301);
  ASSERT_EQ(core->pluginEvent(other), 0);
  EventParms otherQuery = cancelOf(301, kFlagQuery);
  EXPECT_EQ(core->pluginEvent(otherQuery), 1);
}

TEST(RecentCancelsTest, KeepsTheLatestCancelsOnly) {
  RecentCancels cancels;
  const auto capacity = static_cast<uint32_t>(RecentCancels::kCapacity);
  for (uint32_t id = 1; id <= capacity + 1; ++id) cancels.add(id);
  EXPECT_FALSE(cancels.contains(1));  // the oldest left first
  EXPECT_TRUE(cancels.contains(2));
  EXPECT_TRUE(cancels.contains(capacity + 1));
  cancels.add(2);  // already kept: nothing leaves
  EXPECT_TRUE(cancels.contains(3));
  cancels.remove(500);
  EXPECT_FALSE(cancels.contains(500));
  cancels.add(0);  // names no search
  EXPECT_FALSE(cancels.contains(0));
}

// Under the thread cap a request that does not fit starts nothing, so a
// requester that retries never gets the same answers twice.
TEST(SearchHandlerTest, ARequestStartsAllItsThreadsOrNone) {
  SearchHandler handler;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> served{0};
  auto holdSlot = [&] {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
  };
  auto serve = [&] { served.fetch_add(1); };
  std::vector<std::function<void()>> busy(SearchHandler::kMaxThreads - 1, holdSlot);
  ASSERT_EQ(handler.startThreads(1, busy), SearchHandler::ThreadStart::Started);
  std::vector<std::function<void()>> pair(2, serve);
  EXPECT_EQ(handler.startThreads(2, pair), SearchHandler::ThreadStart::AtCap);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  handler.waitForThreads();
  EXPECT_EQ(served.load(), 0);

  std::vector<std::function<void()>> again(2, serve);
  EXPECT_EQ(handler.startThreads(2, again), SearchHandler::ThreadStart::Started);
  handler.waitForThreads();
  EXPECT_EQ(served.load(), 2);
}

TEST_F(SearchTest, SearchThreadsAreCapped) {
  Gate gate;
  TestPluginBehaviour& serving = dvrtest::behaviour("StoragePI.so");
  serving.hookContext = &gate;
  serving.hook = &waitAtGate;
  for (uint32_t id = 1; id <= SearchHandler::kMaxThreads; ++id) ASSERT_EQ(request(100 + id), 0) << id;
  EXPECT_EQ(request(200), 1);  // every search thread is busy

  gate.letThrough();
  DvrCoreTestPeer(*core).waitForSearchThreads();
  serving.hook = nullptr;
  EXPECT_EQ(request(201), 0);
  DvrCoreTestPeer(*core).waitForSearchThreads();
}

}  // namespace
