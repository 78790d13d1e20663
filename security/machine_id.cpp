#include "machine_id.h"

#include <cerrno>
#include <cstdio>

#include "sha2.h"

namespace {

constexpr size_t kReadStep = 4096;

std::string hexDigits(const unsigned char* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

std::string computeFallbackDigits() {
  static constexpr char kSeed[] = "dvrcore: no identity script answered on this machine";
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256(digest, reinterpret_cast<const unsigned char*>(kSeed), sizeof kSeed - 1);
  return hexDigits(digest, sizeof digest);
}

// Reads to end of file. Interrupted reads are retried; false on any other
// read error.
bool readAll(FILE* stream, std::string& out) {
  for (;;) {
    const size_t before = out.size();
    out.resize(before + kReadStep);
    const size_t got = std::fread(out.data() + before, 1, kReadStep, stream);
    out.resize(before + got);
    if (got == kReadStep) continue;
    if (std::feof(stream)) return true;
    if (errno != EINTR) return false;
    std::clearerr(stream);
  }
}

}  // namespace

std::string getCommandOutput(const char* command) {
  FILE* pipe = popen(command, "re");
  if (pipe == nullptr) return {};
  std::string output;
  const bool complete = readAll(pipe, output);
  pclose(pipe);
  return complete ? output : std::string();
}

std::string getMachineId(const char* privilegedCommand, const char* plainCommand) {
  std::string id = getCommandOutput(privilegedCommand);
  if (id.empty()) id = getCommandOutput(plainCommand);
  if (id.empty()) {
    id = fallbackMachineDigits();
    id.push_back('\n');
  }
  return id;
}

std::string getMachineId() {
  return getMachineId("sudo -n ./scripts/get_id.sh", "./scripts/get_id.sh");
}

std::string_view fallbackMachineDigits() {
  static const std::string digits = computeFallbackDigits();
  return digits;
}
