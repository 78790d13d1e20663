// Severities of log records. A record may carry any level from 0 upward;
// the console uses only its bucket (level / 25), clamped to 100.
#pragma once

#include <cstdint>

enum LogLevel : uint32_t {
  Debug = 0,
  Info = 25,
  Warning = 50,
  Error = 75,
  Critical = 100,
};
