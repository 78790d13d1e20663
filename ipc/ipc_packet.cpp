/*
 * Splits a parent-information payload into views separated by NULs, and checks a request by
 * walking the lengths its headers declare.
 */
#include "ipc_packet.h"

namespace ipc {

std::vector<std::string_view> splitParentInfo(std::string_view payload) {
  std::vector<std::string_view> fields;
  while (!payload.empty()) {
    const std::size_t end = payload.find('\0');
    fields.push_back(payload.substr(0, end));
    // With no NUL left, the rest is the last field. So a, NUL, b, NUL gives two fields, while a,
    // NUL, NUL, b gives a, an empty field and b.
    if (end == std::string_view::npos) break;
    payload.remove_prefix(end + 1);
  }
  return fields;
}

std::string requestProblem(std::string_view bytes) {
  if (bytes.empty()) return "no payload";
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t left = bytes.size() - offset;
    const std::string where = "the packet at byte " + std::to_string(offset);
    if (left < kHeaderBytes)
      return where + " has " + std::to_string(left) + " byte(s), less than the 16-byte header";
    const uint32_t length = readHeader(bytes.data() + offset).length;
    if (length < kHeaderBytes || length > kMaxPacketBytes)
      return where + " declares " + std::to_string(length) + " bytes, outside 16..65536";
    if (length > left)
      return where + " declares " + std::to_string(length) + " bytes, only " +
             std::to_string(left) + " follow";
    // A 40-byte request whose first header declares 24 continues at byte 24. If the header there
    // declares 32, the result reports that only 16 follow.
    offset += length;
  }
  return {};
}

}  // namespace ipc
