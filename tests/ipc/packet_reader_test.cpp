// The parent stream's packet splitter fed by hand: the length limits, a
// damaged header behind a good packet, and a packet that arrives in pieces.

#include "packet_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A packet declaring `declared` bytes, padded with `fill` to `size` bytes.
std::string packet(uint32_t declared, std::size_t size, char fill) {
  // Every caller passes a size of at least 16, so the four 32-bit header words always fit over the
  // start of the fill bytes.
  std::string bytes(size, fill);
  // Only the first word, the declared length, differs between packets; the other three words are
  // the same in every packet built here.
  const uint32_t header[4] = {declared, 0x12u << 20, 1, 0};
  std::memcpy(bytes.data(), header, sizeof header);
  return bytes;
}

// The declared length matches the real size, giving a well-formed packet.
std::string packet(uint32_t length, char fill) { return packet(length, length, fill); }

TEST(PacketReader, SplitsRefusesAndResynchronises) {
  struct Case {
    const char* what;
    std::vector<std::string> feeds;      // one consume() each
    std::vector<std::string> packets;    // handed out, in order
    // How often the damage callback ran, and how many bytes the reader still buffers after the
    // last feed.
    int damages;
    std::size_t fillAfter;
  };
  const std::string smallest = packet(16, 'a');
  const std::string largest = packet(65536, 'b');
  const std::string good = packet(40, 'c');
  const std::string split = packet(100, 'd');
  const Case cases[] = {
      {"16 bytes, the header alone", {smallest}, {smallest}, 0, 0},
      {"65,536 bytes", {largest}, {largest}, 0, 0},
      {"65,537 bytes declared", {packet(65537, 16, 'e')}, {}, 1, 0},
      {"0 bytes declared", {packet(0, 16, 'f')}, {}, 1, 0},
      {"15 bytes declared", {packet(15, 16, 'g')}, {}, 1, 0},
      {"a bad header behind a good packet", {good + packet(15, 16, 'h') + good}, {good}, 1, 0},
      {"reading goes on after the damage", {packet(0, 16, 'i'), good}, {good}, 1, 0},
      {"one packet over three feeds",
       {split.substr(0, 5), split.substr(5, 20), split.substr(25)}, {split}, 0, 0},
      {"a whole packet and the start of the next", {good + good.substr(0, 20)}, {good}, 0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::PacketReader reader;
    std::vector<std::string> packets;
    int damages = 0;
    for (const std::string& feed : c.feeds) {
      // Each feed is copied into the reader's free space and then announced with consume(n); the
      // assertion keeps the copy inside that space.
      const auto space = reader.freeSpace();
      ASSERT_LE(feed.size(), space.size());
      std::memcpy(space.data(), feed.data(), feed.size());
      // The first callback receives each complete packet and the second each refused header. In
      // the three-feed case, 5 and then 20 bytes produce no packet, and the last 75 bytes complete
      // the declared 100.
      reader.consume(
          feed.size(), [&](std::string_view p) { packets.emplace_back(p); },
          [&](ipc::PacketReader::Damage) { ++damages; });
    }
    EXPECT_EQ(packets, c.packets);
    EXPECT_EQ(damages, c.damages);
    // A whole good packet followed by 20 bytes of the next leaves exactly those 20 bytes buffered.
    EXPECT_EQ(reader.fill(), c.fillAfter);
  }
}

}  // namespace
