#include "ipc_packet.h"

namespace ipc {

std::vector<std::string_view> splitParentInfo(std::string_view payload) {
  std::vector<std::string_view> fields;
  while (!payload.empty()) {
    const std::size_t end = payload.find('\0');
    fields.push_back(payload.substr(0, end));
    if (end == std::string_view::npos) break;
    payload.remove_prefix(end + 1);
  }
  return fields;
}

bool holdsWholePackets(std::string_view bytes) {
  if (bytes.empty()) return false;
  while (!bytes.empty()) {
    if (bytes.size() < kHeaderBytes) return false;
    const uint32_t length = readHeader(bytes.data()).length;
    if (length < kHeaderBytes || length > kMaxPacketBytes || length > bytes.size()) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

}  // namespace ipc
