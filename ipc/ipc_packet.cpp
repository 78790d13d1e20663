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

}  // namespace ipc
