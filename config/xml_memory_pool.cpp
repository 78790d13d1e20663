#include "xml_memory_pool.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace rapidxml {

namespace {

std::size_t paddingFor(const char* p, std::size_t alignment) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return (alignment - address % alignment) % alignment;
}

}  // namespace

template <class Ch>
void* memory_pool<Ch>::alloc_aligned(std::size_t size) {
  const std::size_t padding = paddingFor(cursor_, kAlignment);
  const auto room = static_cast<std::size_t>(end_ - cursor_);
  if (padding <= room && size <= room - padding) {
    char* start = cursor_ + padding;
    cursor_ = start + size;
    return start;
  }
  // An oversized request gets a block of its own; the current block keeps
  // serving the small allocations that follow.
  if (size > kBlockPayload) return allocateBlock(size + kBlockSlack);
  char* payload = allocateBlock(kBlockBytes);
  cursor_ = payload + size;
  end_ = payload + (kBlockBytes - kHeaderBytes);
  return payload;
}

template <class Ch>
char* memory_pool<Ch>::allocateBlock(std::size_t bytes) {
  void* raw = alloc_ ? alloc_(bytes) : ::operator new(bytes);
  if (!raw) throw std::bad_alloc();
  auto* block = static_cast<BlockHeader*>(raw);
  block->previous = blocks_;
  blocks_ = block;
  return static_cast<char*>(raw) + kHeaderBytes;
}

template <class Ch>
void memory_pool<Ch>::releaseBlock(BlockHeader* block) {
  if (free_)
    free_(block);
  else
    ::operator delete(block);
}

template <class Ch>
typename memory_pool<Ch>::View memory_pool<Ch>::newString(View text) {
  if (text.empty()) return {};
  auto* copy = static_cast<Ch*>(alloc_aligned(text.size() * sizeof(Ch)));
  std::memcpy(copy, text.data(), text.size() * sizeof(Ch));
  return {copy, text.size()};
}

template <class Ch>
xmlNode<Ch>* memory_pool<Ch>::newNode(NodeType type, View name, View value) {
  return new (alloc_aligned(sizeof(xmlNode<Ch>))) xmlNode<Ch>(type, name, value);
}

template <class Ch>
xmlAttribute<Ch>* memory_pool<Ch>::newAttr(View name, View value) {
  void* storage = alloc_aligned(sizeof(xmlAttribute<Ch>));
  return new (storage) xmlAttribute<Ch>(name, newString(value));
}

template <class Ch>
void memory_pool<Ch>::clear() {
  while (blocks_) {
    BlockHeader* previous = blocks_->previous;
    releaseBlock(blocks_);
    blocks_ = previous;
  }
  cursor_ = inner_;
  end_ = inner_ + kInnerBytes;
}

template class memory_pool<char>;

}  // namespace rapidxml
