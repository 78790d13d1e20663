#include "config_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "file_ops.h"
#include "xml_document.h"

namespace evcfg {

int FileOps::open(const char* path, int flags, mode_t mode) const { return ::open(path, flags, mode); }
int FileOps::fstat(int fd, struct stat* status) const { return ::fstat(fd, status); }
ssize_t FileOps::read(int fd, void* buffer, std::size_t count) const { return ::read(fd, buffer, count); }
ssize_t FileOps::write(int fd, const void* buffer, std::size_t count) const {
  return ::write(fd, buffer, count);
}
int FileOps::fsync(int fd) const { return ::fsync(fd); }
int FileOps::close(int fd) const { return ::close(fd); }
int FileOps::rename(const char* from, const char* to) const { return std::rename(from, to); }
int FileOps::unlink(const char* path) const { return ::unlink(path); }

const FileOps& systemFileOps() {
  static const FileOps ops;
  return ops;
}

namespace {

constexpr std::string_view kXmlPrefix = "<?xml";
constexpr const char* kNotXml = "Failed - not xml content";

// A failed system call. The number is kept so that a load can tell a
// pending file that is not there from one it could not read.
class SystemError : public std::runtime_error {
 public:
  SystemError(std::string_view what, const std::string& path, int error)
      : std::runtime_error(std::string(what) + path + " - " + std::strerror(error)), error_(error) {}
  int error() const { return error_; }

 private:
  int error_;
};

// Text that cannot be a configuration document whatever is retried.
class NotXmlContent : public std::runtime_error {
 public:
  NotXmlContent() : std::runtime_error(kNotXml) {}
};

class FileDescriptor {
 public:
  FileDescriptor(const FileOps& ops, int fd) : ops_(ops), fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ops_.close(fd_);
    fd_ = -1;
  }

 private:
  const FileOps& ops_;
  int fd_;
};

bool isXmlContent(std::string_view content) { return content.starts_with(kXmlPrefix); }

std::string pendingPathOf(std::string_view path) { return std::string(path) + ".pending"; }

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Throws parse_error unless `content` is a well-formed document. The
// document lives on the heap because plug-in threads may have small stacks.
void validateXml(std::string_view content) {
  auto doc = std::make_unique<rapidxml::xmlDocument<char>>();
  doc->parse<rapidxml::kParseNoDataNodes>(content);
}

std::string readXmlFile(const std::string& path, const FileOps& ops) {
  std::string content = readWholeFile(path, ops);
  if (!isXmlContent(content)) throw NotXmlContent();
  return content;
}

// What a load can make of the pending file.
struct PendingContent {
  std::optional<std::string> document;  // a complete save to finish
  bool discard = false;                 // missing or broken beyond any retry
};

PendingContent readPending(const std::string& pending, const FileOps& ops) {
  try {
    std::string content = readXmlFile(pending, ops);
    validateXml(content);
    return {std::move(content), false};
  } catch (const SystemError& e) {
    return {std::nullopt, e.error() == ENOENT};
  } catch (const NotXmlContent&) {
    return {std::nullopt, true};
  } catch (const rapidxml::parse_error&) {
    return {std::nullopt, true};
  } catch (const std::exception&) {
    // Out of memory, say: the file may still hold the newest save.
    return {std::nullopt, false};
  }
}

void writeAll(int fd, std::string_view content, const std::string& pending, const FileOps& ops) {
  while (!content.empty()) {
    const ssize_t written = ops.write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    // A write that makes no progress would be retried for ever.
    if (written <= 0) throw SystemError("Failed to write ", pending, written < 0 ? errno : EIO);
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A rename survives a power cut only once the folder holding both names
// is on disk.
void syncFolderOf(const std::string& path, const FileOps& ops) {
  const std::string folder = folderOf(path);
  FileDescriptor directory(ops, ops.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (directory.get() < 0) throw SystemError("Failed to open ", folder, errno);
  // EINVAL: the file system keeps no folder to sync, so nothing is lost.
  if (ops.fsync(directory.get()) != 0 && errno != EINVAL)
    throw SystemError("Failed to sync ", folder, errno);
}

}  // namespace

std::string readWholeFile(std::string_view path, const FileOps& ops) {
  const std::string name(path);
  FileDescriptor file(ops, ops.open(name.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (file.get() < 0) throw SystemError("Failed to open ", name, errno);
  struct stat status;
  if (ops.fstat(file.get(), &status) != 0) throw SystemError("Failed to get size of ", name, errno);
  std::string content(static_cast<std::size_t>(status.st_size), '\0');
  ssize_t got;
  do {
    got = ops.read(file.get(), content.data(), content.size());
  } while (got < 0 && errno == EINTR);
  // A short read means the file changed size under us.
  if (got < 0 || static_cast<std::size_t>(got) != content.size())
    throw SystemError("Failed to read ", name, got < 0 ? errno : EIO);
  return content;
}

std::string readWholeFile(std::string_view path) { return readWholeFile(path, systemFileOps()); }

void saveConfig(std::string_view path, std::string_view content) {
  if (!isXmlContent(content)) throw std::runtime_error(kNotXml);
  saveConfigOpaque(path, content);
}

void saveConfigOpaque(std::string_view path, std::string_view content, const FileOps& ops) {
  const std::string target(path);
  const std::string pending = pendingPathOf(path);
  // O_NOFOLLOW: a link in the pending file's place is never followed to
  // overwrite whatever it points at.
  FileDescriptor file(ops, ops.open(pending.c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) throw SystemError("Failed to open ", pending, errno);
  try {
    writeAll(file.get(), content, pending, ops);
    file.close();
    if (ops.rename(pending.c_str(), target.c_str()) != 0) throw SystemError("Failed to rename ", pending, errno);
  } catch (const std::exception&) {
    // The save is reported as failed, so nothing of it may be promoted by
    // a later load.
    file.close();
    ops.unlink(pending.c_str());
    throw;
  }
  syncFolderOf(target, ops);
}

void saveConfigOpaque(std::string_view path, std::string_view content) {
  saveConfigOpaque(path, content, systemFileOps());
}

std::string loadConfig(std::string_view path, const FileOps& ops) {
  const std::string target(path);
  const std::string pending = pendingPathOf(path);
  PendingContent fromPending = readPending(pending, ops);
  if (fromPending.document) {
    // A failed promotion is only retried by the next load.
    ops.rename(pending.c_str(), target.c_str());
    return std::move(*fromPending.document);
  }
  if (fromPending.discard) ops.unlink(pending.c_str());
  std::string content = readXmlFile(target, ops);
  try {
    validateXml(content);
  } catch (const rapidxml::parse_error& e) {
    throw std::runtime_error(e.what());
  }
  return content;
}

std::string loadConfig(std::string_view path) { return loadConfig(path, systemFileOps()); }

}  // namespace evcfg
