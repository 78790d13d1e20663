// The life of a Plugin through the real dynamic loader: load and open
// failures, the records each entry point receives, the event, search and
// parent-reply fallbacks, and the plug-in's two threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "plugin_test_base.h"

namespace {

using dvrtest::CallRecord;
using ev::core::EventParms;

// Returns the first record whose call name matches, or nullptr when no such call was recorded.
const CallRecord* findCall(const std::vector<CallRecord>& calls, const std::string& name) {
  auto it = std::find_if(calls.begin(), calls.end(),
                         [&](const CallRecord& c) { return c.call == name; });
  return it == calls.end() ? nullptr : &*it;
}

// Returns the position of the first match, or names.size() when the name is absent. For example,
// "Unload" in {"Load", "Close"} gives 2. A comparison against size() therefore checks that a name
// is present, and an ordering check fails when either name is missing.
std::ptrdiff_t indexOf(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) - names.begin();
}

// True when every byte in the range is zero; a count of zero gives true, since all_of on an empty
// range is true.
bool allZero(const void* bytes, std::size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  return std::all_of(p, p + count, [](uint8_t b) { return b == 0; });
}

// Builds a live event from source testPluginId(9) | 3 whose data points into the caller's string
// without copying, so the event is only usable while that string lives. requestId and the tail
// word get non-zero values so the byte-for-byte comparisons in the routing test would notice if a
// forwarded record lost them.
EventParms eventWithPayload(uint32_t kind, const std::string& payload) {
  EventParms e = ev::core::makeEvent(kind, ev::core::kFlagLive, testPluginId(9) | 3);
  e.length = static_cast<uint32_t>(payload.size());
  e.data = const_cast<char*>(payload.data());
  e.requestId = 0x1234;
  e.setTailWord(5, 0xA5A5A5A5);
  return e;
}

using PluginLifeTest = PluginHostTest;

// One failing load; loadCalled says whether the plug-in's own Load was reached, which decides the
// call list expected afterwards.
struct LoadFailureCase {
  const char* variant;
  int32_t loadResult;
  int32_t expectedCode;
  const char* expectedMessage;  // null: the loader's own text
  bool loadCalled;
};

// Every failure leaves a Plugin object without a library, with the load code and message kept and
// the file name set. The last two rows show that a non-zero Load result, positive or negative,
// becomes the load code unchanged, with the message "load code N".
TEST_F(PluginLifeTest, FailedLoadsCarryCodeAndMessageAndCloseTheLibrary) {
  constexpr LoadFailureCase kCases[] = {
      {"not_a_library", 0, 83, nullptr, false},
      {"no_unload", 0, -101, "missing Load()/Unload()", false},
      {"full", 7, 7, "load code 7", true},
      {"full", -5, -5, "load code -5", true},
  };
  for (const LoadFailureCase& c : kCases) {
    SCOPED_TRACE(std::string(c.variant) + " " + std::to_string(c.loadResult));
    // Rows share the fixture, so behaviours and call records are cleared to keep one row's calls
    // out of the next.
    dvrtest::resetFixture();
    const std::string name = std::string("Failing_") + c.variant + ".so";
    dvrtest::behaviour(name).loadResult = c.loadResult;

    auto plugin = load(c.variant, name);
    ASSERT_NE(plugin, nullptr);
    EXPECT_FALSE(plugin->hasLibrary());
    EXPECT_EQ(plugin->loadCode(), c.expectedCode);
    // A null expected message means only that the loader's text names the file.
    if (c.expectedMessage)
      EXPECT_EQ(plugin->errorMessage(), c.expectedMessage);
    else
      EXPECT_NE(plugin->errorMessage().find(name), std::string::npos) << plugin->errorMessage();
    // fileName is the installed file's base name, not the full path.
    EXPECT_EQ(plugin->fileName(), name);

    // Only the rows that reach Load record a call, and no failure is followed by Unload.
    const std::vector<std::string> expected =
        c.loadCalled ? std::vector<std::string>{"Load"} : std::vector<std::string>{};
    EXPECT_EQ(dvrtest::callNames(name), expected);
    if (c.loadCalled) {
      // A load time is only measured when Load actually ran.
      EXPECT_GT(plugin->loadTimeNs(), 0);
    }

    // Without a library there is nothing to open; the message is replaced.
    plugin->Open();
    // Open on a Plugin without a library reports -102 and replaces the earlier load message.
    EXPECT_EQ(plugin->openCode(), -102);
    EXPECT_EQ(plugin->errorMessage(), "missing Open()/Close()");
    // Destroying the Plugin must not call into the library, so the call list stays as it was.
    plugin.reset();
    EXPECT_EQ(dvrtest::callNames(name), expected) << "nothing may run after a failed load";
  }
}

// A path that does not exist still yields a Plugin object, with the same code as the not_a_library
// row and a non-empty message.
TEST_F(PluginLifeTest, MissingPathGivesLoaderCode) {
  auto plugin = Plugin::CreateAndLoad((dir.path() / "absent.so").string(), &countingSink, "");
  EXPECT_EQ(plugin->loadCode(), 83);
  EXPECT_FALSE(plugin->errorMessage().empty());
  EXPECT_EQ(plugin->fileName(), "absent.so");
}

// The display name is the file name up to its first dot: "Closed.Early.so" gives "Closed".
TEST_F(PluginLifeTest, PluginWithoutOpenStaysLoadedWithOpenCode) {
  auto plugin = load("no_open", "Closed.Early.so");
  ASSERT_TRUE(plugin->hasLibrary());
  EXPECT_EQ(plugin->loadCode(), 0);
  EXPECT_EQ(plugin->displayName(), "Closed");
  plugin->Open();
  // A failed Open keeps the library loaded; only openCode and the message change.
  EXPECT_TRUE(plugin->hasLibrary());
  EXPECT_EQ(plugin->openCode(), -102);
  EXPECT_EQ(plugin->errorMessage(), "missing Open()/Close()");
  plugin.reset();
  // Although Open failed, destroying the Plugin still runs Unload.
  EXPECT_EQ(dvrtest::callNames("Closed.Early.so"), (std::vector<std::string>{"Load", "Unload"}));
}

// The behaviour fields are what the plug-in writes into its information record during Load, and
// info() must show them unchanged.
TEST_F(PluginLifeTest, FullLifeHandsOutRecordsWithSizesAndVersions) {
  TestPluginBehaviour& b = dvrtest::behaviour("CameraPI.so");
  b.pluginId = testPluginId(0x1f) | 7;
  b.videoInterest = 0x02000000;
  b.watchdogInterest = 0xFFFFFFF0;
  b.analyticInterest = 0x04000000;
  b.wantsWrite = 1;

  auto plugin = load("full", "CameraPI.so");
  ASSERT_TRUE(plugin->hasLibrary());
  EXPECT_EQ(plugin->loadCode(), 0);
  EXPECT_EQ(plugin->errorMessage(), "");
  EXPECT_EQ(plugin->displayName(), "CameraPI");
  EXPECT_GT(plugin->loadTimeNs(), 0);
  // Only the testPluginId(0x1f) part shows in idBits; the low 7 ORed into pluginId does not.
  EXPECT_EQ(plugin->idBits(), 0x1fu);
  EXPECT_EQ(plugin->info().size, 68u);
  EXPECT_EQ(plugin->info().version, 3u);
  EXPECT_EQ(plugin->info().videoInterest, 0x02000000u);
  EXPECT_EQ(plugin->info().watchdogInterest, 0xFFFFFFF0u);
  EXPECT_EQ(plugin->info().analyticInterest, 0x04000000u);
  EXPECT_EQ(plugin->info().wantsWrite, 1);

  plugin->Open();
  // A second Open on an open plug-in calls nothing: the plug-in records only one Open.
  plugin->Open();
  EXPECT_EQ(plugin->openCode(), 0);
  EXPECT_GT(plugin->openTimeNs(), 0);
  plugin->Close();
  // After an explicit Unload, the reset adds no second Close or Unload, as the exact call list
  // below shows.
  plugin->Unload();
  EXPECT_FALSE(plugin->hasLibrary());
  plugin.reset();

  const auto calls = dvrtest::callsOf("CameraPI.so");
  EXPECT_EQ(dvrtest::callNames("CameraPI.so"),
            (std::vector<std::string>{"Load", "Open", "Close", "Unload"}));

  const CallRecord* loadCall = findCall(calls, "Load");
  ASSERT_NE(loadCall, nullptr);
  // Load receives a version-4 LoadIn with the test's sink and the machine id's length; the
  // recorded payload holds the id bytes.
  const auto loadIn = loadCall->inAs<LoadIn>();
  EXPECT_EQ(loadIn.size, sizeof(LoadIn));
  EXPECT_EQ(loadIn.version, 4u);
  EXPECT_EQ(loadIn.reserved, 0u);
  EXPECT_EQ(loadIn.eventSink, &countingSink);
  EXPECT_EQ(loadIn.machineIdLength, kMachineId.size());
  EXPECT_EQ(loadCall->payload, kMachineId);
  // The plug-in fills interests and wantsWrite itself. Zero bytes past the 8-byte size/version
  // header therefore show that this is the record as the host handed it in: size 68, version 3,
  // everything else zeroed.
  const auto prefilled = loadCall->outAs<PluginInfo>();
  EXPECT_EQ(prefilled.size, 68u);
  EXPECT_EQ(prefilled.version, 3u);
  EXPECT_TRUE(allZero(reinterpret_cast<const char*>(&prefilled) + 8, sizeof prefilled - 8));

  const auto openIn = findCall(calls, "Open")->inAs<OpenArgs>();
  const auto openOut = findCall(calls, "Open")->outAs<OpenArgs>();
  // Open's in and out records are both 16-byte version-1 OpenArgs with zeroed reserved words.
  for (const OpenArgs& args : {openIn, openOut}) {
    EXPECT_EQ(args.size, 16u);
    EXPECT_EQ(args.version, 1u);
    EXPECT_EQ(args.reserved0 | args.reserved1, 0u);
  }
  const auto closeIn = findCall(calls, "Close")->inAs<CloseArgs>();
  const auto closeOut = findCall(calls, "Close")->outAs<CloseArgs>();
  const auto unloadOut = findCall(calls, "Unload")->outAs<CloseArgs>();
  // Unload's out record is a CloseArgs of the same shape as Close's two records.
  for (const CloseArgs& args : {closeIn, closeOut, unloadOut}) {
    EXPECT_EQ(args.size, 12u);
    EXPECT_EQ(args.version, 1u);
    EXPECT_EQ(args.reserved, 0u);
  }
  const auto unloadIn = findCall(calls, "Unload")->inAs<UnloadIn>();
  // UnloadIn is an 8-byte version-1 record.
  EXPECT_EQ(unloadIn.size, 8u);
  EXPECT_EQ(unloadIn.version, 1u);
}

TEST_F(PluginLifeTest, PluginPostsThroughTheSinkItGotAtLoad) {
  auto plugin = load("bare", "Poster.so");
  // posted is static and shared by every test, so it is reset before counting.
  posted = 0;
  EventParms e = ev::core::makeEvent(ev::core::kKindAlarm, ev::core::kFlagLive, 0);
  EXPECT_EQ(dvrtest::post("Poster.so", e), 0);
  EXPECT_EQ(posted, 1);
  plugin.reset();
  // After destruction the fixture's post for this file fails with -1, because the plug-in no
  // longer holds a sink.
  EXPECT_EQ(dvrtest::post("Poster.so", e), -1) << "an unloaded plug-in forgets its sink";
}

// The answer is fed to all three routes, so whichever route is taken, OnEvent's result must equal
// answer != 0.
struct EventRouteCase {
  const char* variant;
  uint32_t kind;
  uint8_t wantsWrite;
  uint32_t answer;           // the plug-in's answer on the chosen route
  const char* expectedCall;  // null: delivered nowhere
  uint32_t expectedIoctlCode;
};

// OnEvent when exported; else config (exactly 256) through IOCTL code 2;
// else Write for plug-ins that asked for it; else nothing.
TEST_F(PluginLifeTest, EventsTakeTheFirstRouteThePluginOffers) {
  // The second row shows that OnEvent is used even when it answers 0. Adding kKindModifier to a
  // config kind moves it off the IOCTL route onto Write. Write is used only when wantsWrite is
  // set. ioctl_only takes only config, and bare takes nothing.
  constexpr EventRouteCase kCases[] = {
      {"full", ev::core::kKindVideo, 1, 1, "OnEvent", 0},
      {"full", ev::core::kKindConfig, 1, 0, "OnEvent", 0},
      {"write_only", ev::core::kKindConfig, 1, 1, "IOCTL", kIoctlConfigEvent},
      {"write_only", ev::core::kKindConfig | ev::core::kKindModifier, 1, 1, "Write", 0},
      {"write_only", ev::core::kKindAlarm, 1, 1, "Write", 0},
      {"write_only", ev::core::kKindAlarm, 1, 0, "Write", 0},
      {"write_only", ev::core::kKindAlarm, 0, 1, nullptr, 0},
      {"ioctl_only", ev::core::kKindConfig, 0, 0, "IOCTL", kIoctlConfigEvent},
      {"ioctl_only", ev::core::kKindAlarm, 1, 1, nullptr, 0},
      {"bare", ev::core::kKindConfig, 1, 1, nullptr, 0},
  };
  const std::string payload = "<zOVU/>";
  int row = 0;
  for (const EventRouteCase& c : kCases) {
    // Every row uses its own file name, so behaviours and records from different rows stay apart
    // without a fixture reset.
    const std::string name = "Route" + std::to_string(row++) + ".so";
    SCOPED_TRACE(name + " " + c.variant);
    TestPluginBehaviour& b = dvrtest::behaviour(name);
    b.wantsWrite = c.wantsWrite;
    b.onEventResult = static_cast<int32_t>(c.answer);
    b.ioctlAnswer = c.answer;
    b.writeAnswer = c.answer;
    auto plugin = load(c.variant, name);
    plugin->Open();
    // Dropping the Load and Open records leaves the event's delivery as the only recorded call.
    dvrtest::clearCalls();

    const EventParms event = eventWithPayload(c.kind, payload);
    const bool kept = plugin->OnEvent(event);

    const auto calls = dvrtest::callsOf(name);
    // When no route exists, the event is reported as not kept and the plug-in is never entered.
    if (!c.expectedCall) {
      EXPECT_FALSE(kept);
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    const CallRecord& call = calls[0];
    EXPECT_EQ(call.call, c.expectedCall);
    EXPECT_EQ(kept, c.answer != 0);
    EXPECT_EQ(call.payload, payload);
    if (call.call == "OnEvent") {
      ASSERT_EQ(call.in.size(), sizeof event);
      // OnEvent receives the whole event record byte for byte, including requestId and the tail
      // word.
      EXPECT_EQ(std::memcmp(call.in.data(), &event, sizeof event), 0);
    } else if (call.call == "IOCTL") {
      const auto in = call.inAs<IoctlIn>();
      EXPECT_EQ(in.size, sizeof(IoctlIn));
      EXPECT_EQ(in.version, 1u);
      EXPECT_EQ(in.code, c.expectedIoctlCode);
      EXPECT_EQ(in.reserved0 | in.reserved1, 0u);
      EXPECT_EQ(in.payloadLength, event.length);
      // IOCTL receives a pointer to the event's own buffer and its length, not a copy.
      EXPECT_EQ(in.payload, event.data);
      const auto out = call.outAs<IoctlOut>();
      // IoctlOut is 28 bytes, echoes the code and has 16 zero reserved bytes from reserved0 on.
      EXPECT_EQ(out.size, 28u);
      EXPECT_EQ(out.version, 1u);
      EXPECT_EQ(out.code, c.expectedIoctlCode);
      EXPECT_TRUE(allZero(&out.reserved0, 16));
    } else {
      const auto in = call.inAs<WriteIn>();
      EXPECT_EQ(in.size, sizeof(WriteIn));
      EXPECT_EQ(in.version, 1u);
      EXPECT_EQ(in.reserved0 | in.reserved1, 0u);
      // From its length field on, WriteIn must match the event from its length field on. Write
      // therefore gets the event's length, data pointer, requestId and tail word as they were.
      const std::size_t fromLength = offsetof(EventParms, length);
      EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&in) + offsetof(WriteIn, length),
                            reinterpret_cast<const char*>(&event) + fromLength,
                            sizeof event - fromLength),
                0);
      const auto out = call.outAs<WriteOut>();
      // WriteOut is 24 bytes with 16 zero reserved bytes.
      EXPECT_EQ(out.size, 24u);
      EXPECT_EQ(out.version, 1u);
      EXPECT_TRUE(allZero(&out.reserved0, 16));
    }
  }
}

// A plug-in that is not open keeps IOCTL for parent replies only.
TEST_F(PluginLifeTest, ConfigEventsReachOnlyAnOpenPlugin) {
  auto plugin = load("ioctl_only", "Unopened.so");
  const EventParms config = eventWithPayload(ev::core::kKindConfig, "<zOVU/>");
  EXPECT_FALSE(plugin->OnEvent(config));
  plugin->Open();
  plugin->Close();
  EXPECT_FALSE(plugin->OnEvent(config));
  // The recorded calls include no IOCTL, both before Open and after Close.
  EXPECT_EQ(dvrtest::callNames("Unopened.so"), (std::vector<std::string>{"Load", "Open", "Close"}));
}

struct IpcReplyCase {
  const char* variant;
  const char* expectedCall;  // null: nowhere
};

// After Close, a reply still reaches OnIpcResult, or IOCTL with kIoctlIpcReply when that is all
// the plug-in exports; after Unload it reaches nothing.
TEST_F(PluginLifeTest, ParentRepliesStillArriveAfterCloseUntilUnload) {
  constexpr IpcReplyCase kCases[] = {
      {"full", "OnIpcResult"},
      {"ioctl_only", "IOCTL"},
      {"bare", nullptr},
  };
  // "reply" plus a zero byte plus "bytes" makes 11 bytes. Matching payloads prove the length, not
  // a terminator, decides what is forwarded.
  const std::string packet("reply\0bytes", 11);
  for (const IpcReplyCase& c : kCases) {
    const std::string name = std::string("Ipc_") + c.variant + ".so";
    SCOPED_TRACE(name);
    auto plugin = load(c.variant, name);
    plugin->Open();
    plugin->Close();
    dvrtest::clearCalls();

    plugin->OnIpcResult(packet);
    auto calls = dvrtest::callsOf(name);
    if (!c.expectedCall) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].call, c.expectedCall);
      EXPECT_EQ(calls[0].payload, packet);
      if (calls[0].call == "IOCTL") {
        const auto in = calls[0].inAs<IoctlIn>();
        EXPECT_EQ(in.code, kIoctlIpcReply);
        EXPECT_EQ(in.payloadLength, packet.size());
        EXPECT_EQ(calls[0].outAs<IoctlOut>().code, kIoctlIpcReply);
      }
    }

    // Even a plug-in exporting OnIpcResult gets nothing once unloaded.
    plugin->Unload();
    dvrtest::clearCalls();
    plugin->OnIpcResult(packet);
    EXPECT_TRUE(dvrtest::callsOf(name).empty());
  }
}

// The io thread may still be inside a reply when the life-cycle thread
// unloads: the library must stay mapped until the reply returns.
TEST_F(PluginLifeTest, UnloadWaitsForAParentReplyInFlight) {
  // The flag lets the main thread wait until the reply is inside the plug-in before it unloads.
  struct Gate {
    std::atomic<bool> entered{false};
  } gate;
  TestPluginBehaviour& b = dvrtest::behaviour("Busy.so");
  b.hookContext = &gate;
  // The hook runs within the plug-in's entry points. For OnIpcResult it raises the flag, holds the
  // call for 100 ms, and then records "reply.done" in the same list as the calls.
  b.hook = [](const char* fileName, const char* call, const void*, void* context) {
    if (std::string(call) != "OnIpcResult") return;
    static_cast<Gate*>(context)->entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dvr_test_record(fileName, "reply.done", nullptr, 0);
  };
  auto plugin = load("full", "Busy.so");
  plugin->Open();
  plugin->Close();

  // The io thread delivers the reply while the main thread spins until the hook has been entered.
  std::thread io([&] { plugin->OnIpcResult("late reply"); });
  while (!gate.entered) std::this_thread::yield();
  plugin->Unload();
  // The names are read as soon as Unload returns, before the join, so "reply.done" appears only if
  // Unload waited for the reply.
  const auto names = dvrtest::callNames("Busy.so");
  io.join();

  EXPECT_LT(indexOf(names, "reply.done"), static_cast<std::ptrdiff_t>(names.size()))
      << "Unload returned while the reply was still running";
  EXPECT_FALSE(plugin->hasLibrary());
}

struct SearchCase {
  const char* variant;
  uint8_t wantsAsyncReader;
  uint32_t logInterest;
  uint32_t posInterest;
  bool canServe;
  const char* expectedCall;  // null: nowhere
};

// Serving needs OnSearch, or Read with wantsAsyncReader and a search bit in
// one of the six searchable families (pos is not one of them).
TEST_F(PluginLifeTest, SearchesGoToOnSearchOrToRead) {
  // The pos row shows that a search can still be passed to Read although canServeSearches is
  // false. Without wantsAsyncReader, or without Read, nothing is called.
  constexpr SearchCase kCases[] = {
      {"full", 0, 0, 0, true, "OnSearch"},
      {"reader", 1, 0x04000000, 0, true, "Read"},
      {"reader", 1, 0, 0x04000000, false, "Read"},
      {"reader", 0, 0x04000000, 0, false, nullptr},
      {"bare", 1, 0x04000000, 0, false, nullptr},
  };
  const std::string payload = "search terms";
  int row = 0;
  for (const SearchCase& c : kCases) {
    const std::string name = "Search" + std::to_string(row++) + ".so";
    SCOPED_TRACE(name + " " + c.variant);
    TestPluginBehaviour& b = dvrtest::behaviour(name);
    b.wantsAsyncReader = c.wantsAsyncReader;
    b.logInterest = c.logInterest;
    b.posInterest = c.posInterest;
    auto plugin = load(c.variant, name);
    EXPECT_FALSE(plugin->canServeSearches()) << "only an open plug-in serves";
    plugin->Open();
    EXPECT_EQ(plugin->canServeSearches(), c.canServe);
    // Once open, a reader plug-in that asked for one makes its own first Read. The test waits for
    // it so that it is cleared rather than counted as the search's call.
    if (c.wantsAsyncReader && std::string(c.variant) == "reader") {
      ASSERT_TRUE(dvrtest::waitForCall(name, "Read"));
    }
    dvrtest::clearCalls();

    AsyncEvent request;
    // AsyncEvent derives from EventParms: its base part is overwritten with the event, then
    // requestId is replaced.
    static_cast<EventParms&>(request) = eventWithPayload(ev::core::kKindVideo, payload);
    request.requestId = 0x00770042;
    plugin->OnSearch(request);

    const auto calls = dvrtest::callsOf(name);
    if (!c.expectedCall) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].call, c.expectedCall);
      EXPECT_EQ(calls[0].payload, payload);
      if (calls[0].call == "Read") {
        const auto in = calls[0].inAs<ReadIn>();
        EXPECT_EQ(in.size, sizeof(ReadIn));
        EXPECT_EQ(in.version, 1u);
        EXPECT_EQ(in.reserved0, 0u);
        EXPECT_EQ(in.async, 1);
        EXPECT_TRUE(allZero(in.reserved1, 3));
        EXPECT_EQ(in.payloadLength, payload.size());
        // Read gets the request's own buffer pointer, its length and requestId, with async set to
        // 1.
        EXPECT_EQ(in.payload, request.data);
        EXPECT_EQ(in.requestId, 0x00770042u);
      } else {
        // OnSearch receives the EventParms part of the request byte for byte.
        EXPECT_EQ(std::memcmp(calls[0].in.data(), &request, sizeof(EventParms)), 0);
      }
    }
    plugin->Close();
    EXPECT_FALSE(plugin->canServeSearches());
  }
}

// ProvideWorkerThreadIf starts a worker that enters IOCTL with kIoctlRunWorker and no payload.
// StartAsyncReaderIf starts a reader that enters Read with an empty request. Each starts once even
// if called again.
TEST_F(PluginLifeTest, ThreadsStartOnceAndEndBeforeUnloadIsCalled) {
  TestPluginBehaviour& b = dvrtest::behaviour("Threads.so");
  b.wantsWorkerThread = 1;
  b.wantsAsyncReader = 1;
  auto plugin = load("reader", "Threads.so");

  plugin->ProvideWorkerThreadIf();
  // The repeated call must not start a second worker; the IOCTL count below checks this.
  plugin->ProvideWorkerThreadIf();
  // The worker starts before Open; only the reader waits for it.
  ASSERT_TRUE(dvrtest::waitForCall("Threads.so", "IOCTL"));
  plugin->Open();
  plugin->StartAsyncReaderIf();
  ASSERT_TRUE(dvrtest::waitForCall("Threads.so", "Read"));

  const auto started = dvrtest::callsOf("Threads.so");
  EXPECT_EQ(std::count_if(started.begin(), started.end(),
                          [](const CallRecord& c) { return c.call == "IOCTL"; }),
            1);
  EXPECT_EQ(std::count_if(started.begin(), started.end(),
                          [](const CallRecord& c) { return c.call == "Read"; }),
            1);
  const auto workerIn = findCall(started, "IOCTL")->inAs<IoctlIn>();
  EXPECT_EQ(workerIn.code, kIoctlRunWorker);
  EXPECT_EQ(workerIn.payloadLength, 0u);
  EXPECT_EQ(workerIn.payload, nullptr);
  EXPECT_EQ(findCall(started, "IOCTL")->outAs<IoctlOut>().code, kIoctlRunWorker);
  const auto readerIn = findCall(started, "Read")->inAs<ReadIn>();
  EXPECT_EQ(readerIn.size, sizeof(ReadIn));
  EXPECT_EQ(readerIn.async, 1);
  // Zero length and requestId set the reader's own Read apart from a search passed to Read.
  EXPECT_EQ(readerIn.payloadLength | readerIn.requestId, 0u);
  EXPECT_EQ(readerIn.payload, nullptr);

  // The destructor closes the plug-in, which ends both loops, and unloads it
  // only once they have returned.
  plugin.reset();
  // Close must come before both loops record their exit, and both exits before Unload. An exit
  // that never happened would index past Unload and fail.
  const auto names = dvrtest::callNames("Threads.so");
  const auto unload = indexOf(names, "Unload");
  ASSERT_LT(unload, static_cast<std::ptrdiff_t>(names.size()));
  EXPECT_LT(indexOf(names, "Close"), indexOf(names, "reader.exit"));
  EXPECT_LT(indexOf(names, "Close"), indexOf(names, "worker.exit"));
  EXPECT_LT(indexOf(names, "reader.exit"), unload);
  EXPECT_LT(indexOf(names, "worker.exit"), unload);
}

TEST_F(PluginLifeTest, NoThreadsUnlessAskedFor) {
  // Without the worker and reader wishes, neither Read nor IOCTL is ever called.
  auto plugin = load("reader", "Quiet.so");
  plugin->ProvideWorkerThreadIf();
  plugin->Open();
  plugin->Close();
  plugin->Unload();
  EXPECT_EQ(dvrtest::callNames("Quiet.so"),
            (std::vector<std::string>{"Load", "Open", "Close", "Unload"}));
}

}  // namespace
