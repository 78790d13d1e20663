// The status document: what the core runs, published as a configuration
// event and saved as core.xml.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One loaded plug-in, as the core's loaded list holds it.
struct PluginStatus {
  uint32_t pluginId;  // identity word: plug-in id in bits 16..23, or 0x80000000
  std::string fileName;
  int64_t loadTimeNs;
  int64_t openTimeNs;
  int32_t openCode;
  int32_t logLevel;  // the plug-in's slot of the module log levels
};

// One plug-in that failed to load, in failed-list order.
struct FailedPluginStatus {
  std::string fileName;
  std::string errorMessage;
  int32_t loadCode;
};

// A copy of everything the document shows, taken by the core on the
// dispatch thread; building from a copy keeps the builder free of locks.
struct StatusSnapshot {
  std::string coreFileName;  // last path component of the core's executable
  int32_t coreLogLevel;      // slot 0 of the module log levels
  bool throttlingEnabled;
  uint16_t maxGopLen;
  std::vector<PluginStatus> plugins;
  std::vector<FailedPluginStatus> failed;
  std::string parentFilename;
  std::string parentVersion;  // the "Library" element appears only when set
  std::string productFamily;
  std::string productVersion;
};

struct StatusTexts {
  // Compact, with the "Product" element: the configuration event's payload.
  std::string eventXml;
  // Indented, without "Product": the content saved as core.xml.
  std::string coreXml;
};

// Builds both texts from one document. Throws only std::bad_alloc.
StatusTexts buildStatusTexts(const StatusSnapshot& snapshot);
