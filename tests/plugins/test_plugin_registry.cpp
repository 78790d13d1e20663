// The test executable's side of the test plug-in fixture: behaviours per
// plug-in file name, the call log and the plug-ins' event sinks, each under
// one process-wide mutex.
#include <stdlib.h>

#include <cerrno>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "test_plugin_fixture.h"

namespace {

// One mutex guards all three maps and the log, and callRecorded is notified after each append so
// waitForCall can re-check the log.
struct Registry {
  std::mutex mutex;
  std::condition_variable callRecorded;
  // Held through unique_ptr and never erased; resetFixture assigns into the existing objects, so a
  // pointer a plug-in got at Load stays valid for the whole process.
  std::map<std::string, std::unique_ptr<TestPluginBehaviour>> behaviours;
  std::map<std::string, EventSink> sinks;
  std::vector<dvrtest::CallRecord> calls;
};

Registry& registry() {
  // A function-local static is built on first use, so a plug-in calling in during static setup
  // still finds it, and the standard makes its construction thread-safe.
  static Registry instance;
  return instance;
}

std::vector<uint8_t> copyBytes(const void* bytes, uint32_t count) {
  // A null pointer gives an empty vector whatever the count, which bytesAs then reads as an
  // all-zero record.
  if (!bytes) return {};
  const auto* first = static_cast<const uint8_t*>(bytes);
  return std::vector<uint8_t>(first, first + count);
}

TestPluginBehaviour& behaviourLocked(Registry& r, const std::string& fileName) {
  // operator[] inserts an empty slot for a new name, which is then filled with defaults; an
  // existing slot is returned unchanged.
  auto& slot = r.behaviours[fileName];
  if (!slot) slot = std::make_unique<TestPluginBehaviour>(defaultTestBehaviour());
  return *slot;
}

}  // namespace

extern "C" {

TestPluginBehaviour* dvr_test_behaviour(const char* fileName) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return &behaviourLocked(r, fileName);
}

void dvr_test_record_call(const char* fileName, const char* call, const void* in,
                          uint32_t inBytes, const void* out, uint32_t outBytes,
                          const void* payload, uint32_t payloadBytes) {
  // The copies are made before taking the mutex, so the lock is held only for the push_back.
  dvrtest::CallRecord record;
  record.file = fileName;
  record.call = call;
  record.in = copyBytes(in, inBytes);
  record.out = copyBytes(out, outBytes);
  // A null payload stays an empty string, so it cannot be told apart from a zero-length one.
  if (payload) record.payload.assign(static_cast<const char*>(payload), payloadBytes);
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.calls.push_back(std::move(record));
  }
  // Notified after unlocking, so a woken waiter does not block at once on the mutex.
  r.callRecorded.notify_all();
}

void dvr_test_record(const char* fileName, const char* call, const void* record, uint32_t bytes) {
  dvr_test_record_call(fileName, call, record, bytes, nullptr, 0, nullptr, 0);
}

void dvr_test_register_sink(const char* fileName, EventSink sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A null sink removes the entry rather than storing null, so dvr_test_post sees no entry and
  // returns -1.
  if (sink)
    r.sinks[fileName] = sink;
  else
    r.sinks.erase(fileName);
}

int dvr_test_post(const char* fileName, ev::core::EventParms* event) {
  EventSink sink = nullptr;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.sinks.find(fileName);
    if (it != r.sinks.end()) sink = it->second;
  }
  // The sink is called outside the lock, so if it calls straight into the plug-in and the plug-in
  // records the call, the registry mutex is free.
  return sink ? sink(event, nullptr) : -1;
}

}  // extern "C"

namespace dvrtest {

TestPluginBehaviour& behaviour(const std::string& fileName) {
  return *dvr_test_behaviour(fileName.c_str());
}

void resetFixture() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Values are overwritten in place, so behaviours keep their addresses and any plug-in still
  // loaded reads defaults from its next call on.
  for (auto& entry : r.behaviours) *entry.second = defaultTestBehaviour();
  r.calls.clear();
}

std::vector<CallRecord> calls() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.calls;
}

std::vector<CallRecord> callsOf(const std::string& fileName) {
  // The whole log is copied under the lock and filtered afterwards, so the lock is not held while
  // the filter runs.
  std::vector<CallRecord> all = calls();
  std::erase_if(all, [&](const CallRecord& c) { return c.file != fileName; });
  return all;
}

std::vector<std::string> callNames(const std::string& fileName) {
  std::vector<std::string> names;
  for (const CallRecord& c : callsOf(fileName)) names.push_back(c.call);
  return names;
}

void clearCalls() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.calls.clear();
}

bool waitForCall(const std::string& fileName, const std::string& call,
                 std::chrono::milliseconds timeout) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  // The predicate scans the whole log, so a call recorded before the wait began returns true at
  // once; clearCalls first if only a later call should count.
  return r.callRecorded.wait_for(lock, timeout, [&] {
    return std::any_of(r.calls.begin(), r.calls.end(), [&](const CallRecord& c) {
      return c.file == fileName && c.call == call;
    });
  });
}

int post(const std::string& fileName, ev::core::EventParms& event) {
  return dvr_test_post(fileName.c_str(), &event);
}

std::filesystem::path variantPath(const std::string& variant) {
  return std::filesystem::path(DVR_TEST_PLUGIN_DIR) / (variant + ".so");
}

std::filesystem::path installPlugin(const std::string& variant,
                                    const std::filesystem::path& folder,
                                    const std::string& fileName) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  const fs::path target = folder / fileName;
  // overwrite_existing lets a test reinstall under the same name, although the loader shares one
  // instance per path.
  fs::copy_file(variantPath(variant), target, fs::copy_options::overwrite_existing);
  // A privileged loader refuses what group or others may write, whatever
  // the umask of the run.
  for (const fs::path& path : {folder, target})
    fs::permissions(path, fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  return target;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dvr-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so path_ takes the created name; on failure
  // the constructor throws with errno.
  if (!mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are dropped, because a destructor must not throw while a failing test unwinds.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace dvrtest
