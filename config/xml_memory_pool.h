// The bump allocator that owns every node, attribute and copied string of
// one document.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>

#include "xml_node.h"

namespace rapidxml {

// Allocations come first from a 16 KiB buffer inside the pool object, then
// from chained heap blocks of kBlockBytes; a request larger than 64 KiB gets
// a block of its own size plus kBlockSlack. Nothing is freed individually:
// clear() and the destructor free every heap block at once, which is what
// makes the trivially destructible nodes and attributes safe to abandon.
// Not thread-safe; a pool belongs to the one thread using its document.
template <class Ch>
class memory_pool {
 public:
  using View = std::basic_string_view<Ch>;
  // Optional replacement for the heap. `alloc` returns null on failure.
  using AllocFunc = void* (*)(std::size_t);
  using FreeFunc = void (*)(void*);

  static constexpr std::size_t kInnerBytes = 16 * 1024;
  static constexpr std::size_t kBlockPayload = 64 * 1024;
  // Room for the block link and the alignment of the first allocation.
  static constexpr std::size_t kBlockSlack = 10;
  static constexpr std::size_t kBlockBytes = kBlockPayload + kBlockSlack;
  // Four bytes on the 32-bit target; pointer width where that is wider, so
  // that nodes are always naturally aligned.
  static constexpr std::size_t kAlignment = alignof(void*) > 4 ? alignof(void*) : 4;

  memory_pool() = default;
  ~memory_pool() { clear(); }
  memory_pool(const memory_pool&) = delete;
  memory_pool& operator=(const memory_pool&) = delete;

  // Raw storage, aligned to kAlignment. Throws std::bad_alloc when the heap
  // (or the installed AllocFunc) fails.
  void* alloc_aligned(std::size_t size) {
    // Sizes are rounded up so that the cursor always stays aligned.
    const std::size_t rounded = roundUp(size);
    const auto room = static_cast<std::size_t>(end_ - cursor_);
    if (rounded > room || rounded < size) return allocFromNewBlock(size);
    char* start = cursor_;
    cursor_ += rounded;
    return start;
  }

  // A pool copy of `text`; an empty text gives an empty view without a copy.
  View newString(View text);
  // A detached node; `name` and `value` are referenced, not copied.
  xmlNode<Ch>* newNode(NodeType type, View name = {}, View value = {}) {
    return new (alloc_aligned(sizeof(xmlNode<Ch>))) xmlNode<Ch>(type, name, value);
  }
  // A detached attribute named by the view `name`, which is referenced and
  // must outlive the pool, with a pool copy of `value`.
  xmlAttribute<Ch>* newAttr(View name, View value) {
    void* storage = alloc_aligned(sizeof(xmlAttribute<Ch>));
    return new (storage) xmlAttribute<Ch>(name, newString(value));
  }

  // Frees every heap block and returns to the inner buffer. Everything
  // allocated before is gone.
  void clear();

  // Installs heap replacements; only valid while no heap block is held.
  void setAllocator(AllocFunc alloc, FreeFunc release) {
    alloc_ = alloc;
    free_ = release;
  }

 private:
  struct BlockHeader {
    BlockHeader* previous;
  };
  static constexpr std::size_t roundUp(std::size_t n) { return (n + kAlignment - 1) & ~(kAlignment - 1); }
  static constexpr std::size_t kHeaderBytes = roundUp(sizeof(BlockHeader));
  static_assert(kHeaderBytes <= kBlockSlack);
  // Usable bytes of a standard block, trimmed so that its end is aligned.
  static constexpr std::size_t kBlockRoom = (kBlockBytes - kHeaderBytes) & ~(kAlignment - 1);
  static_assert(kBlockRoom >= kBlockPayload);
  static_assert(kInnerBytes % kAlignment == 0);

  void* allocFromNewBlock(std::size_t size);
  char* allocateBlock(std::size_t bytes);
  void releaseBlock(BlockHeader* block);

  alignas(kAlignment) char inner_[kInnerBytes];
  char* cursor_ = inner_;
  char* end_ = inner_ + kInnerBytes;
  BlockHeader* blocks_ = nullptr;
  AllocFunc alloc_ = nullptr;
  FreeFunc free_ = nullptr;
};

extern template class memory_pool<char>;

}  // namespace rapidxml
