#include "config_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "xml_document.h"

namespace evcfg {

namespace {

constexpr std::string_view kXmlPrefix = "<?xml";
constexpr const char* kNotXml = "Failed - not xml content";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

[[noreturn]] void throwSystemError(std::string_view what, const std::string& path, int error) {
  throw std::runtime_error(std::string(what) + path + " - " + std::strerror(error));
}

bool isXmlContent(std::string_view content) { return content.starts_with(kXmlPrefix); }

std::string pendingPathOf(std::string_view path) { return std::string(path) + ".pending"; }

// Throws parse_error unless `content` is a well-formed document. The
// document lives on the heap because plug-in threads may have small stacks.
void validateXml(std::string_view content) {
  auto doc = std::make_unique<rapidxml::xmlDocument<char>>();
  doc->parse<rapidxml::kParseNoDataNodes>(content);
}

std::string readXmlFile(const std::string& path) {
  std::string content = readWholeFile(path);
  if (!isXmlContent(content)) throw std::runtime_error(kNotXml);
  return content;
}

}  // namespace

std::string readWholeFile(std::string_view path) {
  const std::string name(path);
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throwSystemError("Failed to open ", name, errno);
  struct stat status;
  if (::fstat(file.get(), &status) != 0) throwSystemError("Failed to get size of ", name, errno);
  std::string content(static_cast<std::size_t>(status.st_size), '\0');
  const ssize_t got = ::read(file.get(), content.data(), content.size());
  if (got < 0 || static_cast<std::size_t>(got) != content.size())
    throwSystemError("Failed to read ", name, errno);
  return content;
}

void saveConfig(std::string_view path, std::string_view content) {
  if (!isXmlContent(content)) throw std::runtime_error(kNotXml);
  saveConfigOpaque(path, content);
}

void saveConfigOpaque(std::string_view path, std::string_view content) {
  const std::string pending = pendingPathOf(path);
  FileDescriptor file(::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC | O_CLOEXEC, 0644));
  if (file.get() < 0) throwSystemError("Failed to open ", pending, errno);
  const ssize_t written = ::write(file.get(), content.data(), content.size());
  if (written < 0 || static_cast<std::size_t>(written) != content.size()) {
    const int error = errno;
    file.close();
    throwSystemError("Failed to write ", pending, error);
  }
  file.close();
  // A failed rename leaves the complete pending file for the next load.
  std::rename(pending.c_str(), std::string(path).c_str());
}

std::string loadConfig(std::string_view path) {
  const std::string target(path);
  const std::string pending = pendingPathOf(path);
  try {
    std::string content = readXmlFile(pending);
    validateXml(content);
    std::rename(pending.c_str(), target.c_str());
    return content;
  } catch (const std::exception&) {
    // Missing, unreadable, not XML or cut short: the target decides.
  }
  std::string content = readXmlFile(target);
  try {
    validateXml(content);
  } catch (const rapidxml::parse_error& e) {
    throw std::runtime_error(e.what());
  }
  ::unlink(pending.c_str());
  return content;
}

}  // namespace evcfg
