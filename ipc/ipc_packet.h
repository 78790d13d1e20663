// Framing of the byte stream between the core and its parent daemon.
//
// Every packet, in both directions, starts with a 16-byte header of host
// byte order words: total length (header included, 16..65,536), tag (bits
// 20..27 name the plug-in the packet concerns), type, and a word the core
// does not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace ipc {

inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::size_t kMaxPacketBytes = 65536;

enum : uint32_t {
  kTypeParentInfo = 7,
  kTypeStop = 8,
};

struct PacketHeader {
  uint32_t length;
  uint32_t tag;
  uint32_t type;
  uint32_t reserved;
};

inline PacketHeader readHeader(const char* bytes) {
  PacketHeader header;
  std::memcpy(&header, bytes, sizeof header);
  return header;
}

// Plug-in id bits (16..23 of a pluginId) named by a tag's bits 20..27.
constexpr uint32_t tagPluginBits(uint32_t tag) { return (tag >> 4) & 0x00FF0000u; }

// Whether `bytes` is one or more whole packets back to back, each declaring
// 16..65,536 bytes, that add up exactly to its size: a plug-in's request
// that is anything else would desynchronise the parent's stream.
bool holdsWholePackets(std::string_view bytes);

// Text fields of a parent-information payload: separated by single NULs;
// one NUL at the very end does not start a further field.
std::vector<std::string_view> splitParentInfo(std::string_view payload);

}  // namespace ipc
