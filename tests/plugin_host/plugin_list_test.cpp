// The guarded open list: closing order, copy-on-write snapshots, and
// plug-ins released by a mutation.
#include <string>
#include <vector>

#include "plugin_list.h"
#include "plugin_test_base.h"

namespace {

// Lists file names in the snapshot's order.
std::vector<std::string> fileNames(const PluginList::Snapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& plugin : *snapshot) names.push_back(plugin->fileName());
  return names;
}

using PluginListTest = PluginHostTest;

// Watchdog words sort descending as unsigned values, so 0x80000000 comes first and 1 last. The
// three 5s order by file name ignoring case: abc, ABD, Bcd.
TEST_F(PluginListTest, ClosingOrderIsWatchdogWordDescendingThenFileNameIgnoringCase) {
  struct Entry {
    const char* fileName;
    uint32_t watchdogInterest;
  };
  constexpr Entry kLoadOrder[] = {
      {"Bcd.so", 5}, {"low.so", 1}, {"ABD.so", 5}, {"top.so", 0x80000000}, {"abc.so", 5},
  };
  PluginList list;
  for (const Entry& e : kLoadOrder) {
    dvrtest::behaviour(e.fileName).watchdogInterest = e.watchdogInterest;
    list.append(load("bare", e.fileName));
  }
  list.sortForClosing();
  EXPECT_EQ(fileNames(list.snapshot()),
            (std::vector<std::string>{"top.so", "abc.so", "ABD.so", "Bcd.so", "low.so"}));
}

TEST_F(PluginListTest, SnapshotsNeverChangeUnderTheirHolder) {
  PluginList list;
  // A snapshot taken from the empty list must stay empty after later appends.
  const auto empty = list.snapshot();
  list.append(load("bare", "a.so"));
  list.append(load("bare", "b.so"));
  const auto two = list.snapshot();
  list.pushFront(load("bare", "front.so"));
  list.removeIf([](const std::shared_ptr<Plugin>& p) { return p->fileName() == "a.so"; });

  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(fileNames(two), (std::vector<std::string>{"a.so", "b.so"}));
  EXPECT_EQ(fileNames(list.snapshot()), (std::vector<std::string>{"front.so", "b.so"}));
  EXPECT_EQ(list.size(), 2u);
  // a.so was removed from the list, yet it stays loaded while the older snapshot holds it.
  EXPECT_TRUE(two->front()->hasLibrary()) << "a snapshot keeps its plug-ins alive";
}

// Removing the last reference closes and unloads the plug-in; its entry
// points may read the list meanwhile without deadlocking the mutation.
TEST_F(PluginListTest, ReleasedPluginMayReadTheListWhileItUnloads) {
  PluginList list;
  TestPluginBehaviour& b = dvrtest::behaviour("Reader.so");
  std::size_t sizeSeenInUnload = 0;
  struct Context {
    PluginList* list;
    std::size_t* seen;
  } context{&list, &sizeSeenInUnload};
  b.hookContext = &context;
  // During Unload, the hook reads the list through a fresh snapshot and stores its size.
  b.hook = [](const char*, const char* call, const void*, void* ctx) {
    auto* c = static_cast<Context*>(ctx);
    if (std::string(call) == "Unload") *c->seen = c->list->snapshot()->size();
  };
  list.append(load("bare", "Keep.so"));
  list.append(load("bare", "Reader.so"));
  list.snapshot()->back()->Open();

  // The list held the last reference, so Close and Unload run inside removeIf. A size of 1 seen
  // there shows that Reader.so was already gone and that snapshot() did not block.
  list.removeIf([](const std::shared_ptr<Plugin>& p) { return p->fileName() == "Reader.so"; });

  EXPECT_EQ(dvrtest::callNames("Reader.so"),
            (std::vector<std::string>{"Load", "Open", "Close", "Unload"}));
  EXPECT_EQ(sizeSeenInUnload, 1u);
}

}  // namespace
