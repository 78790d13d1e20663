/*
 * Exercises the XML model beneath the settings code. It covers typed attribute reads with
 * fallbacks, path lookup through first matches, the linked lists of child nodes and attributes,
 * and the memory pool behind nodes and strings. Table rows feed one-element documents through attr
 * and a fixed tree through findPath, and hand-built node chains go through append and remove. The
 * pool tests install a logging allocator to see exactly when the pool turns to the heap.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml_document.h"
#include "xml_path.h"

namespace {

using rapidxml::NodeType;
using rapidxml::xmlDocument;
using rapidxml::xmlNode;

// `value` null: the attribute is absent.
struct BoolCase {
  const char* value;
  bool fallback;
  bool expected;
};

// Absent or empty values return the fallback. "0" and false in the three tested casings read
// false. Any other text reads true, including "no", "off", "falsey" and "00".
constexpr BoolCase kBoolCases[] = {
    {nullptr, true, true}, {nullptr, false, false}, {"", true, true},   {"", false, false},
    {"0", true, false},    {"1", false, true},      {"x", false, true}, {"FALSE", true, false},
    {"False", true, false}, {"false", true, false}, {"true", false, true}, {"no", true, true},
    {"off", true, true},   {"falsey", true, true},  {"00", true, true},
};

TEST(XmlAttr, BooleanReading) {
  for (const BoolCase& c : kBoolCases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    const std::string text = c.value ? std::string("<a v=\"") + c.value + "\"/>" : "<a/>";
    xmlDocument<char> doc;
    doc.parse<1>(text);
    EXPECT_EQ(doc.firstChild()->attr("v", c.fallback), c.expected);
  }
}

struct IntCase {
  const char* value;
  std::optional<long long> asInt;       // empty: the fallback
  std::optional<long long> asLongLong;  // empty: the fallback
};

// Both widths accept an optional minus followed by decimal digits and ignore trailing text, so
// "12abc" gives 12. Empty, sign-only, plus-signed or space-led text returns the fallback, as does
// any value outside the target range, which is not clamped. So 2147483648 is the fallback as int
// but read exactly as long long.
constexpr IntCase kIntCases[] = {
    {"12", 12, 12},
    {"12abc", 12, 12},
    {"007", 7, 7},
    {"-0", 0, 0},
    {"-45x", -45, -45},
    {"", {}, {}},
    {"-", {}, {}},
    {"+5", {}, {}},
    {" 5", {}, {}},
    {"abc", {}, {}},
    {"2147483647", 2147483647, 2147483647},
    {"-2147483648", INT_MIN, INT_MIN},
    {"2147483648", {}, 2147483648LL},
    {"-2147483649", {}, -2147483649LL},
    {"9223372036854775807", {}, LLONG_MAX},
    {"-9223372036854775808", {}, LLONG_MIN},
    {"9223372036854775808", {}, {}},
    {"99999999999999999999", {}, {}},
};

TEST(XmlAttr, IntegerReadings) {
  // Fallbacks that appear nowhere in the table make a wrongly taken fallback distinguishable from
  // a parsed value.
  constexpr int kIntFallback = 77;
  constexpr long long kLongFallback = -77;
  for (const IntCase& c : kIntCases) {
    SCOPED_TRACE(c.value);
    const std::string text = std::string("<a v=\"") + c.value + "\"/>";
    xmlDocument<char> doc;
    doc.parse<1>(text);
    const xmlNode<char>& a = *doc.firstChild();
    EXPECT_EQ(a.attr<int>("v", kIntFallback), c.asInt.value_or(kIntFallback));
    EXPECT_EQ(a.attr<long long>("v", kLongFallback), c.asLongLong.value_or(kLongFallback));
  }
}

TEST(XmlAttr, LookupTakesTheFirstOfRepeatedNamesAndEmptyNameTakesTheFirst) {
  xmlDocument<char> doc;
  doc.parse<1>(std::string_view("<a k=\"1\" n=\"2\" n=\"3\"/>"));
  const xmlNode<char>& a = *doc.firstChild();
  // Lookup stops at the first attribute named n; firstAttr("n")->nextAttr() then walks on to the
  // second one, so repeated names stay reachable in order.
  EXPECT_EQ(a.attr<int>("n", 0), 2);
  // An empty name matches whichever attribute comes first, here k.
  EXPECT_EQ(a.attr<int>("", 0), 1);
  EXPECT_EQ(a.attr<int>("missing", -1), -1);
  EXPECT_EQ(a.firstAttr("n")->nextAttr()->value(), "3");
}

struct PathCase {
  const char* path;
  const char* found;  // "id" attribute of the result; null: no node
};

// Each segment picks the first child with exactly that case-sensitive name, and the walk never
// searches deeper, so zOVU/Module fails and the second zOVU root is never reached. An empty
// segment picks the first child of any name, so /Memory passes through the first root. One
// trailing slash adds no step: Module/ still gives m1 and zOVU// gives mem.
constexpr PathCase kPathCases[] = {
    {"zOVU", "root"},
    {"zOVU/Modules/Module", "m1"},
    {"zOVU/Modules/Module/", "m1"},
    {"zOVU/Modules/Module/Plugin", "p1"},
    {"zOVU/Modules/Modulex", "mx"},
    {"zOVU/Modules/Nothing", nullptr},
    {"zOVU/Module", nullptr},
    {"zovu", nullptr},
    {"/Memory", "mem"},
    {"zOVU//Plugin", nullptr},
    {"zOVU//", "mem"},
    {"zOVU/Memory/Anything", nullptr},
};

TEST(XmlPath, FollowsTheFirstMatchAtEachLevel) {
  xmlDocument<char> doc;
  doc.parse<1>(std::string_view(
      "<zOVU id=\"root\"><Memory id=\"mem\"/><Modules id=\"mods\">"
      "<Modulex id=\"mx\"/><Module id=\"m1\"><Plugin id=\"p1\"/></Module>"
      "<Module id=\"m2\"><Plugin id=\"p2\"/></Module></Modules></zOVU><zOVU id=\"second\"/>"));
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(c.path);
    const xmlNode<char>* node = rapidxml::findPath(doc, c.path);
    if (!c.found) {
      EXPECT_EQ(node, nullptr);
      continue;
    }
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->firstAttr("id")->value(), c.found);
  }
}

TEST(XmlNodeLists, AppendAndRemoveKeepBothDirectionsLinked) {
  xmlDocument<char> doc;
  auto& pool = doc.pool();
  xmlNode<char>* root = pool.newNode(NodeType::kElement, "r");
  doc.appendChild(root);
  std::vector<xmlNode<char>*> kids;
  for (const char* name : {"a", "b", "c", "d"}) {
    kids.push_back(pool.newNode(NodeType::kElement, name));
    root->appendChild(kids.back());
  }
  // Removing the middle, first and last children covers each way the neighbouring links must be
  // re-joined.
  root->removeChild(kids[1]);  // middle
  root->removeChild(kids[0]);  // first
  root->removeChild(kids[3]);  // last
  EXPECT_EQ(root->firstChild(), kids[2]);
  EXPECT_EQ(root->lastChild(), kids[2]);
  EXPECT_EQ(kids[2]->previousSibling(), nullptr);
  EXPECT_EQ(kids[2]->nextSibling(), nullptr);
  // Removed nodes must come back fully detached, since one of them is appended again below.
  for (int i : {0, 1, 3}) {
    EXPECT_EQ(kids[i]->parent(), nullptr);
    EXPECT_EQ(kids[i]->nextSibling(), nullptr);
  }
  root->appendChild(kids[0]);
  // nextSibling with a name skips siblings of other names; here c's next sibling is a.
  EXPECT_EQ(kids[2]->nextSibling("a"), kids[0]);
  EXPECT_EQ(kids[0]->previousSibling(), kids[2]);

  auto* first = pool.newAttr("x", "1");
  auto* second = pool.newAttr("y", std::string("2"));
  // appendAttr returns the node itself, which allows the chain, and sets each attribute's back
  // link to that node.
  root->appendAttr(first).appendAttr(second);
  EXPECT_EQ(second->node(), root);
  EXPECT_EQ(second->previousAttr(), first);
  EXPECT_EQ(root->lastAttr(), second);
}

// Records what the pool takes from and gives back to the heap.
struct HeapLog {
  // Sizes of every heap request in order and the count still held, kept static so the captureless
  // functions handed to setAllocator can reach them.
  static inline std::vector<std::size_t> sizes;
  static inline int live = 0;
  static void* alloc(std::size_t n) {
    sizes.push_back(n);
    ++live;
    return std::malloc(n);
  }
  static void release(void* p) {
    --live;
    std::free(p);
  }
};

TEST(XmlMemoryPool, InnerBufferThenFixedBlocksThenOwnBlocksForHugeStrings) {
  // The static counters outlive each test, so they are reset before use.
  HeapLog::sizes.clear();
  HeapLog::live = 0;
  {
    rapidxml::memory_pool<char> pool;
    pool.setAllocator(&HeapLog::alloc, &HeapLog::release);
    // A one-byte allocation leaves the cursor misaligned for the next one.
    pool.alloc_aligned(1);
    // The 8-byte request must land on an address aligned for pointers and to 4, even though the
    // cursor sat one byte past an aligned point.
    const auto address = reinterpret_cast<std::uintptr_t>(pool.alloc_aligned(8));
    EXPECT_EQ(address % alignof(void*), 0u);
    EXPECT_EQ(address % 4, 0u);
    // The one-byte request counts as kAlignment bytes because the next one started at the
    // following aligned address. The loop then adds 64-byte requests while the total stays within
    // 16 KiB, all of which the pool must serve without the heap.
    std::size_t used = rapidxml::memory_pool<char>::kAlignment + 8;
    for (; used + 64 <= 16 * 1024; used += 64) pool.alloc_aligned(64);
    EXPECT_TRUE(HeapLog::sizes.empty());
    // This request no longer fits, so exactly one heap block of 65546 bytes is taken.
    pool.alloc_aligned(200);
    EXPECT_EQ(HeapLog::sizes, std::vector<std::size_t>{65546});

    const std::string huge(70000, 'h');
    EXPECT_EQ(pool.newString(huge), huge);
    // A string larger than a block gets a heap request of its own, sized from the string.
    EXPECT_EQ(HeapLog::sizes.back(), 70010u);
    // The ordinary block keeps serving small requests after the huge one.
    pool.alloc_aligned(64);
    EXPECT_EQ(HeapLog::sizes.size(), 2u);

    // An empty string must not reach the heap, as the count of 2 checked after clear confirms.
    EXPECT_TRUE(pool.newString("").empty());
    // clear gives back every heap block; afterwards the pool serves a 1000-byte request without a
    // new heap request.
    pool.clear();
    EXPECT_EQ(HeapLog::live, 0);
    pool.alloc_aligned(1000);
    EXPECT_EQ(HeapLog::sizes.size(), 2u);
    // Two 60000-byte requests cannot share one block, so two blocks stay live until the pool's
    // destructor frees them.
    pool.alloc_aligned(60000);
    pool.alloc_aligned(60000);
    EXPECT_EQ(HeapLog::live, 2);
  }
  EXPECT_EQ(HeapLog::live, 0);
}

TEST(XmlMemoryPool, FailingAllocatorRaisesBadAlloc) {
  rapidxml::memory_pool<char> pool;
  pool.setAllocator([](std::size_t) -> void* { return nullptr; }, [](void*) {});
  // 20000 bytes is more than the pool served without the heap above, so the allocator must be
  // asked, and its null result must surface as std::bad_alloc.
  EXPECT_THROW(pool.alloc_aligned(20000), std::bad_alloc);
}

}  // namespace
