// Framing of the byte stream between the core and its parent daemon.
//
// Every packet, in both directions, starts with a 16-byte header of host
// byte order words: total length (header included, 16..65,536), tag (bits
// 20..27 name the plug-in the packet concerns), type, and a word the core
// does not read. Plug-ins build the same header from dvr/parent_packet.h,
// so the core reads it through that very definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dvr/parent_packet.h"

namespace ipc {

inline constexpr std::size_t kHeaderBytes = DVR_PARENT_HEADER_BYTES;
inline constexpr std::size_t kMaxPacketBytes = DVR_PARENT_MAX_PACKET_BYTES;

enum : uint32_t {
  kTypeParentInfo = DVR_PARENT_TYPE_INFO,
  kTypeStop = DVR_PARENT_TYPE_STOP,
};

using PacketHeader = DvrParentPacketHeader;

inline PacketHeader readHeader(const char* bytes) {
  PacketHeader header;
  std::memcpy(&header, bytes, sizeof header);
  return header;
}

// Plug-in id bits (16..23 of a pluginId) named by a tag's bits 20..27.
constexpr uint32_t tagPluginBits(uint32_t tag) {
  return (tag & DVR_PARENT_TAG_ID_MASK) >> (DVR_PARENT_TAG_ID_SHIFT - 16);
}

// What is wrong with a plug-in's request: empty when `bytes` is one or
// more whole packets back to back, each declaring 16..65,536 bytes, that
// add up exactly to its size. Anything else would desynchronise the
// parent's stream.
std::string requestProblem(std::string_view bytes);

// Text fields of a parent-information payload: separated by single NULs;
// one NUL at the very end does not start a further field.
std::vector<std::string_view> splitParentInfo(std::string_view payload);

}  // namespace ipc
