// The parent channel over a real socketpair: replies routed to the plug-in
// named in the tag, parent information, damaged lengths that must not stall
// the reader, requests forwarded byte for byte, and the lost parent.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include "core_fixture.h"
#include "core_statistics.h"
#include "ipc_packet.h"

using namespace ev::core;

// Array allocations of this test program, with a switch that fails the
// next nothrow one on the calling thread: the core takes the copy of a
// request with one.
namespace {
thread_local bool failNextNothrowArrayNew = false;
}  // namespace

void* operator new[](std::size_t size) {
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (std::exchange(failNextNothrowArrayNew, false)) return nullptr;
  return std::malloc(size ? size : 1);
}
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

std::string packet(uint32_t declaredLength, uint32_t tag, uint32_t type, std::string payload) {
  std::string bytes(ipc::kHeaderBytes, '\0');
  const uint32_t header[4] = {declaredLength, tag, type, 0};
  std::memcpy(bytes.data(), header, sizeof header);
  return bytes + payload;
}

std::string packet(uint32_t tag, uint32_t type, const std::string& payload) {
  return packet(static_cast<uint32_t>(ipc::kHeaderBytes + payload.size()), tag, type, payload);
}

class ParentChannelTest : public CoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    DvrCoreTestPeer peer(*core);
    peer.adoptParentSocket(fds[1]);
    io = std::thread([this, &ioContext = peer.io()] {
      auto work = boost::asio::make_work_guard(ioContext);
      ioContext.run();
    });
  }
  void TearDown() override {
    DvrCoreTestPeer(*core).io().stop();
    io.join();
    if (fds[0] >= 0) close(fds[0]);
  }

  void startReading() {
    boost::asio::post(DvrCoreTestPeer(*core).io(), [this] { core->ipcPostRead(); });
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(write(fds[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the core sent the parent, read until `bytes` have come (less when
  // the stream ends first).
  std::string receive(size_t bytes) {
    std::string received;
    std::vector<char> buffer(1 << 16);
    while (received.size() < bytes) {
      const ssize_t n = read(fds[0], buffer.data(), buffer.size());
      if (n <= 0) break;
      received.append(buffer.data(), static_cast<size_t>(n));
    }
    return received;
  }
  // Replies (OnIpcResult payloads) that `fileName` received.
  static std::vector<std::string> replies(const std::string& fileName) {
    std::vector<std::string> packets;
    for (const auto& call : dvrtest::callsOf(fileName))
      if (call.call == "OnIpcResult") packets.push_back(call.payload);
    return packets;
  }
  static bool waitForReplies(const std::string& fileName, std::size_t count) {
    return waitUntil([&] { return replies(fileName).size() >= count; });
  }

  // Waits for the core to queue a log line with this text, then empties
  // the queue.
  bool waitForQueuedLog(std::string_view text) {
    DvrCoreTestPeer peer(*core);
    const bool queued = waitUntil([&] {
      for (const auto& record : peer.peekQueue())
        if (record.kind == kKindLog &&
            std::string_view(static_cast<const char*>(record.data), record.length) == text)
          return true;
      return false;
    });
    peer.drainQueue();
    return queued;
  }

  int fds[2] = {-1, -1};
  std::thread io;
};

TEST_F(ParentChannelTest, RoutesRepliesByTagAcrossReadBoundaries) {
  install("AskerPI.so", testPluginId(0x12));
  install("OtherPI.so", testPluginId(0x13));
  loadAndOpen();
  startReading();
  const uint32_t tagOf12 = 0x12u << 20 | 0x5;
  const std::string first = packet(tagOf12, 1, "first");
  const std::string second = packet(tagOf12, 1, "second");
  send(first + second);  // two packets in one read
  ASSERT_TRUE(waitForReplies("AskerPI.so", 2));

  // One packet over three reads: each piece is waited for in the reader's
  // buffer before the next is sent.
  const std::string third = packet(tagOf12, 3, std::string(100, 'z'));
  DvrCoreTestPeer peer(*core);
  for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 5}, {5, 25}}) {
    send(third.substr(from, to - from));
    ASSERT_TRUE(waitUntil([&] { return peer.parentBytesBuffered() == to; })) << to;
  }
  EXPECT_EQ(replies("AskerPI.so").size(), 2u);
  send(third.substr(25));
  ASSERT_TRUE(waitForReplies("AskerPI.so", 3));
  EXPECT_EQ(replies("AskerPI.so"), (std::vector<std::string>{first, second, third}));
  EXPECT_TRUE(replies("OtherPI.so").empty());

  // No plug-in 0x77: dropped without a call or a count. The packet after
  // it shows that it has been read.
  const uint32_t results = coreStatistics().ipcResults.load();
  const uint32_t resultBytes = coreStatistics().ipcResultBytes.load();
  const std::string after = packet(tagOf12, 1, "after");
  send(packet(0x77u << 20, 1, "nobody") + after);
  ASSERT_TRUE(waitForReplies("AskerPI.so", 4));
  EXPECT_EQ(replies("AskerPI.so").back(), after);
  EXPECT_TRUE(replies("OtherPI.so").empty());
  // Counted after the plug-in's call returns.
  ASSERT_TRUE(waitUntil([&] {
    return coreStatistics().ipcResultBytes.load() >= resultBytes + after.size();
  }));
  EXPECT_EQ(coreStatistics().ipcResults.load(), results + 1);
  EXPECT_EQ(coreStatistics().ipcResultBytes.load(), resultBytes + after.size());
}

TEST_F(ParentChannelTest, ImpossibleLengthsDropWhatIsBufferedAndReadingGoesOn) {
  install("AskerPI.so", testPluginId(0x12));
  loadAndOpen();
  startReading();
  for (uint32_t declared : {70000u, 0u, 15u}) {
    send(packet(declared, 0x12u << 20, 1, "damaged"));
    ASSERT_TRUE(waitForQueuedLog("bad ipc packet length")) << declared;
    const std::string good = packet(0x12u << 20, 1, "after " + std::to_string(declared));
    send(good);
    ASSERT_TRUE(waitForReplies("AskerPI.so", 1)) << declared;
    EXPECT_EQ(replies("AskerPI.so").back(), good);
    dvrtest::clearCalls();
  }
}

TEST_F(ParentChannelTest, ParentInformationFields) {
  startReading();
  struct Case {
    std::string payload;
    std::string name, version;
    bool background;
  };
  const Case cases[] = {
      {std::string("a\0" "1.0\0", 6), "a", "1.0", false},
      {"", "a", "1.0", false},  // nothing in it: nothing changes
      {std::string("b\0" "2.0\0" "Background:false", 22), "b", "2.0", false},
      {std::string("c\0" "3.0\0" "Background:true\0", 22), "c", "3.0", true},
      {std::string("d\0" "4.0\0" "Background:false", 22), "d", "4.0", true},  // never cleared
  };
  for (const Case& c : cases) {
    // The damaged header behind it is reported only after the information
    // in front of it has been applied, name and flag alike.
    send(packet(0, ipc::kTypeParentInfo, c.payload) + packet(7, 0, 1, ""));
    ASSERT_TRUE(waitForQueuedLog("bad ipc packet length")) << c.name;
    EXPECT_EQ(core->parentInfo(), std::make_pair(c.name, c.version));
    EXPECT_EQ(core->background(), c.background) << c.name;
  }
}

TEST_F(ParentChannelTest, RequestsLeaveInOrderAndALostParentStopsTheCore) {
  startReading();
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string request = packet(0x12u << 20, 1, std::string(1000 + i, char('a' + i)));
    EventParms event = eventWith(kKindIpc, 0, testPluginId(0x12), request);
    ASSERT_EQ(core->pluginEvent(event), 0);
    expected += request;
  }
  EXPECT_EQ(receive(expected.size()), expected);

  close(fds[0]);
  fds[0] = -1;
  EXPECT_TRUE(waitUntil([&] { return core->stopping(); }));
  EventParms late = eventWith(kKindIpc, 0, testPluginId(0x12), "late");
  EXPECT_EQ(core->pluginEvent(late), 1);  // no pipe any more
}

// Requests go out from the posting thread while nothing waits, and queue
// behind the one in flight otherwise. Two threads post requests of three
// 40 KB packets while the parent reads in small pieces, so the socket
// fills, writes come out part-way and the rest waits: every packet arrives
// whole, and each thread's accepted requests in their order.
TEST_F(ParentChannelTest, RequestsOfSeveralThreadsStayWholeAndInOrderAsTheSocketFills) {
  constexpr int kThreads = 2, kRequests = 40, kPacketsPerRequest = 3;
  constexpr std::size_t kPayload = 40'000;
  const std::size_t packetBytes = ipc::kHeaderBytes + kPayload;
  std::vector<std::thread> posters;
  std::atomic<std::size_t> acceptedBytes{0};
  std::atomic<int> done{0};
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        std::string request;
        for (int p = 0; p < kPacketsPerRequest; ++p) {
          std::string payload(kPayload, char('a' + t));
          const int sequence = i * kPacketsPerRequest + p;
          std::memcpy(payload.data(), &sequence, sizeof sequence);
          request += packet(0x12u << 20, static_cast<uint32_t>(t), payload);
        }
        EventParms event = eventWith(kKindIpc, 0, testPluginId(0x12), request);
        if (core->pluginEvent(event) == 0) acceptedBytes.fetch_add(request.size());
      }
      done.fetch_add(1);
    });
  }
  std::string stream;
  std::vector<char> chunk(4096);
  while (done.load() < kThreads || stream.size() < acceptedBytes.load()) {
    pollfd readable{fds[0], POLLIN, 0};
    if (poll(&readable, 1, 10) != 1) continue;
    const ssize_t n = read(fds[0], chunk.data(), chunk.size());
    ASSERT_GT(n, 0);
    stream.append(chunk.data(), static_cast<std::size_t>(n));
  }
  for (auto& poster : posters) poster.join();
  ASSERT_EQ(stream.size(), acceptedBytes.load());
  EXPECT_GT(stream.size(), 0u);

  int last[kThreads] = {-1, -1};
  for (std::size_t at = 0; at < stream.size(); at += packetBytes) {
    const ipc::PacketHeader header = ipc::readHeader(stream.data() + at);
    ASSERT_EQ(header.length, packetBytes) << "at byte " << at;
    ASSERT_LT(header.type, static_cast<uint32_t>(kThreads));
    const int thread = static_cast<int>(header.type);
    int sequence = -1;
    std::memcpy(&sequence, stream.data() + at + ipc::kHeaderBytes, sizeof sequence);
    EXPECT_GT(sequence, last[thread]);
    // A request's packets stay together.
    if (sequence % kPacketsPerRequest != 0) {
      EXPECT_EQ(sequence, last[thread] + 1);
    }
    last[thread] = sequence;
    EXPECT_EQ(stream.compare(at + ipc::kHeaderBytes + sizeof sequence, kPayload - sizeof sequence,
                             std::string(kPayload - sizeof sequence, char('a' + thread))),
              0);
  }
}

// Reply handlers that throw: AskerPI's OnIpcResult and IoctlPI's IOCTL
// code 4.
void throwOnReplies(const char*, const char* call, const void* in, void*) {
  const std::string_view name(call);
  if (name == "OnIpcResult" ||
      (name == "IOCTL" && static_cast<const IoctlIn*>(in)->code == kIoctlIpcReply))
    throw std::runtime_error("reply handler fails");
}

// A throwing plug-in loses its reply, nothing more: the packets behind it
// are routed, the next read is posted, the parent's stop is obeyed, and
// each plug-in's exception is logged once in the minute.
TEST_F(ParentChannelTest, ReplyHandlersThatThrowNeverDeafenTheCore) {
  install("AskerPI.so", testPluginId(0x12)).hook = &throwOnReplies;
  install("IoctlPI.so", testPluginId(0x13), "ioctl_only").hook = &throwOnReplies;
  loadAndOpen();
  DvrCoreTestPeer peer(*core);
  peer.drainQueue();
  startReading();
  const std::string pair = packet(0x12u << 20, 1, "to OnIpcResult") + packet(0x13u << 20, 1, "to IOCTL");
  send(pair);
  ASSERT_TRUE(waitForReplies("AskerPI.so", 1));  // a later read
  send(pair + packet(0, ipc::kTypeStop, ""));
  ASSERT_TRUE(waitUntil([&] { return core->stopping(); }));
  EXPECT_EQ(replies("AskerPI.so").size(), 2u);
  int ioctlReplies = 0;
  for (const auto& call : dvrtest::callsOf("IoctlPI.so"))
    if (call.call == "IOCTL" && call.inAs<IoctlIn>().code == kIoctlIpcReply) ++ioctlReplies;
  EXPECT_EQ(ioctlReplies, 2);
  // Read before the drain, which releases the payloads.
  std::vector<std::string> lines;
  for (const auto& record : peer.peekQueue())
    if (record.kind == kKindLog) lines.emplace_back(static_cast<const char*>(record.data), record.length);
  peer.drainQueue();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "12:AskerPI threw an exception from a parent reply: reply handler fails",
                       "13:IoctlPI threw an exception from a parent reply: reply handler fails"}));
}

// Everything a request needs is taken before a byte of it leaves: without
// memory for the copy of its rest, a request too large for the socket to
// take at once is refused whole, and the stream goes on.
TEST_F(ParentChannelTest, ARequestWithoutMemoryForItsCopyLeavesNothing) {
  std::string request;
  for (int i = 0; i < 32; ++i) request += packet(65536, 0x12u << 20, 1, std::string(65536 - 16, 'x'));
  EventParms large = eventWith(kKindIpc, 0, testPluginId(0x12), request);
  failNextNothrowArrayNew = true;
  EXPECT_EQ(core->pluginEvent(large), 1);
  failNextNothrowArrayNew = false;
  pollfd readable{fds[0], POLLIN, 0};
  EXPECT_EQ(poll(&readable, 1, 0), 0) << "part of a refused request left";

  const std::string after = packet(0x12u << 20, 1, "after");
  EventParms next = eventWith(kKindIpc, 0, testPluginId(0x12), after);
  EXPECT_EQ(core->pluginEvent(next), 0);
  EXPECT_EQ(receive(after.size()), after);
  EXPECT_FALSE(core->stopping());
}

// A request must be whole packets back to back, each declaring 16..65,536
// bytes, adding up to the record's length: anything else would put the
// parent's stream out of step, so it is refused before it is queued, with a
// Warning that names the reason. Each case comes from a plug-in of its own,
// since each plug-in is told at most once a minute.
TEST_F(ParentChannelTest, RequestsThatAreNotWholePacketsAreRefusedWithTheReason) {
  const uint32_t tag = 0x12u << 20;
  const std::string good = packet(tag, 1, "abc");
  struct Case {
    std::string bytes;
    const char* warning;  // nullptr: accepted
  };
  const Case cases[] = {
      {"", "no payload"},
      {"short", "the packet at byte 0 has 5 byte(s), less than the 16-byte header"},
      {packet(15, tag, 1, ""), "the packet at byte 0 declares 15 bytes, outside 16..65536"},
      {packet(65537, tag, 1, std::string(65537 - 16, 'x')),
       "the packet at byte 0 declares 65537 bytes, outside 16..65536"},
      {packet(100, tag, 1, "short"), "the packet at byte 0 declares 100 bytes, only 21 follow"},
      {packet(16, tag, 1, "tail"), "the packet at byte 16 has 4 byte(s), less than the 16-byte header"},
      {good + good.substr(0, 10), "the packet at byte 19 has 10 byte(s), less than the 16-byte header"},
      {packet(16, tag, 1, ""), nullptr},
      {good + good, nullptr},
      {packet(65536, tag, 1, std::string(65536 - 16, 'y')), nullptr},
  };
  std::string expected;
  uint32_t id = 0x20;
  for (const Case& c : cases) {
    EventParms event = eventWith(kKindIpc, 0, testPluginId(++id), c.bytes);
    EXPECT_EQ(core->pluginEvent(event), c.warning ? 1 : 0) << c.bytes.size();
    if (!c.warning) {
      expected += c.bytes;
      continue;
    }
    EXPECT_TRUE(waitForQueuedLog(fmt::format("ipc request from {:02x} refused: {}", id, c.warning)))
        << c.warning;
  }
  EXPECT_EQ(receive(expected.size()), expected);  // only the accepted ones, in order
}

// The Warning is a plug-in's once a minute: a loop of bad requests leaves
// one line, and another plug-in still gets its own.
TEST_F(ParentChannelTest, AMalformedRequestIsToldOnceAMinutePerPlugin) {
  EventParms bare = eventWith(kKindIpc, 0, testPluginId(0x12), "bare payload, no header");
  EXPECT_EQ(core->pluginEvent(bare), 1);
  EXPECT_EQ(core->pluginEvent(bare), 1);
  bare.source = testPluginId(0x13);
  EXPECT_EQ(core->pluginEvent(bare), 1);
  DvrCoreTestPeer peer(*core);
  std::vector<std::string> lines;
  for (const auto& record : peer.peekQueue())
    if (record.kind == kKindLog) lines.emplace_back(static_cast<const char*>(record.data), record.length);
  peer.drainQueue();
  const std::string reason = ": the packet at byte 0 declares 1701994850 bytes, outside 16..65536";
  EXPECT_EQ(lines, (std::vector<std::string>{"ipc request from 12 refused" + reason,
                                             "ipc request from 13 refused" + reason}));
}

}  // namespace

// A parent that stops reading: requests queue up to the cap, then are
// refused; once the parent has read everything, requests pass again.
TEST_F(ParentChannelTest, RequestsWaitingForAParentThatDoesNotReadAreCapped) {
  const std::string request = packet(65536, 0x12u << 20, 1, std::string(65536 - 16, 'r'));
  EventParms event = eventWith(kKindIpc, 0, testPluginId(0x12), request);
  size_t accepted = 0;
  while (accepted < 400 && core->pluginEvent(event) == 0) ++accepted;
  EXPECT_LT(accepted, 400u);
  EXPECT_GE(accepted * request.size(), 4u << 20);

  EXPECT_EQ(receive(accepted * request.size()).size(), accepted * request.size());
  EXPECT_EQ(core->pluginEvent(event), 0);
}
