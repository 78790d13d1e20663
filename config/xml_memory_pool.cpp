#include "xml_memory_pool.h"

#include <cstring>
#include <limits>
#include <new>

namespace rapidxml {

// The current block is too small: an oversized request gets a block of its
// own and the current block keeps serving the small allocations that
// follow; anything else starts a fresh standard block.
template <class Ch>
void* memory_pool<Ch>::allocFromNewBlock(std::size_t size) {
  if (size > kBlockPayload) {
    if (size > std::numeric_limits<std::size_t>::max() - kBlockSlack) throw std::bad_alloc();
    return allocateBlock(size + kBlockSlack);
  }
  char* payload = allocateBlock(kBlockBytes);
  cursor_ = payload + roundUp(size);
  end_ = payload + kBlockRoom;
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
