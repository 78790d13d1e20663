#include "plugin_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kCheckedFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Why `what`, open as `fd`, could have been replaced by someone but root
// or this process's user; empty when it could not.
std::string replaceableBy(int fd, const std::string& what) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fmt::format("{} cannot be examined", what);
  if (status.st_mode & (S_IWGRP | S_IWOTH))
    return fmt::format("{} is writable by group or others", what);
  if (status.st_uid != 0 && status.st_uid != ::geteuid())
    return fmt::format("{} is owned by uid {}", what, status.st_uid);
  return {};
}

// Why opening `what` failed: a missing part is left to the loader to
// report (empty), a link where a folder or file is expected is refused.
std::string openFailure(int error, const std::string& what) {
  if (error == ENOENT) return {};
  if (error == ELOOP || error == ENOTDIR) return fmt::format("{} is a symbolic link", what);
  return fmt::format("{} cannot be opened: {}", what, std::strerror(error));
}

const fs::path& executableFolder() {
  static const fs::path folder = [] {
    std::error_code error;
    return fs::canonical("/proc/self/exe", error).parent_path();
  }();
  return folder;
}

// Opens and checks `folder`. One under the executable's folder is reached
// from there, one checked component at a time; the executable's folder is
// checked in any case. An invalid descriptor with an empty `refusal` means
// the folder does not exist.
Descriptor openCheckedFolder(const fs::path& folder, std::string& refusal) {
  const fs::path& base = executableFolder();
  Descriptor current(::open(base.c_str(), kFolderFlags));
  if (current.get() < 0) {
    refusal = openFailure(errno, base.string());
    if (refusal.empty()) refusal = fmt::format("{} cannot be opened", base.string());
    return Descriptor();
  }
  if (!(refusal = replaceableBy(current.get(), base.string())).empty()) return Descriptor();
  const fs::path relative = folder.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") {
    current = Descriptor(::open(folder.c_str(), kFolderFlags));
    if (current.get() < 0) refusal = openFailure(errno, folder.string());
    else refusal = replaceableBy(current.get(), folder.string());
    return refusal.empty() ? std::move(current) : Descriptor();
  }
  fs::path walked = base;
  for (const fs::path& part : relative) {
    if (part == ".") continue;
    walked /= part;
    current = Descriptor(::openat(current.get(), part.c_str(), kFolderFlags));
    if (current.get() < 0) refusal = openFailure(errno, walked.string());
    else refusal = replaceableBy(current.get(), walked.string());
    if (current.get() < 0 || !refusal.empty()) return Descriptor();
  }
  return current;
}

}  // namespace

bool loadsWithPrivileges() {
  if (::geteuid() == 0) return true;
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return true;  // cannot tell: check
  for (const auto& word : data)
    if (word.effective != 0 || word.permitted != 0) return true;
  return false;
}

PluginFile::PluginFile(const std::string& path, bool checkOwners) : checked_(checkOwners) {
  if (!checkOwners) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return;
  }
  if (!open(fs::absolute(path).lexically_normal().string())) return;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    refusal_ = fmt::format("{} cannot be examined", path);
    return;
  }
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

PluginFile::~PluginFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Opens and checks the file and its folder; false when there is nothing
// to go on (refused, or missing).
bool PluginFile::open(const std::string& path) {
  const fs::path file(path);
  const Descriptor folder = openCheckedFolder(file.parent_path(), refusal_);
  if (folder.get() < 0) return false;
  Descriptor opened(::openat(folder.get(), file.filename().c_str(), kCheckedFileFlags));
  if (opened.get() < 0 && errno == ELOOP) return openLinkTarget(path);
  if (opened.get() < 0) {
    refusal_ = openFailure(errno, path);
    return false;
  }
  if (!(refusal_ = replaceableBy(opened.get(), path)).empty()) return false;
  fd_ = opened.release();
  return true;
}

// A link in a plug-in folder: its final target and the target's folder
// must pass the same checks.
bool PluginFile::openLinkTarget(const std::string& path) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  if (error) return false;  // a dangling link: the loader says so
  const std::string targetFolder = target.parent_path().string();
  const Descriptor folder(::open(targetFolder.c_str(), kFolderFlags));
  if (folder.get() < 0) {
    refusal_ = openFailure(errno, targetFolder);
    return false;
  }
  if (!(refusal_ = replaceableBy(folder.get(), targetFolder)).empty()) return false;
  Descriptor opened(::openat(folder.get(), target.filename().c_str(), kCheckedFileFlags));
  if (opened.get() < 0) {
    refusal_ = openFailure(errno, target.string());
    return false;
  }
  if (!(refusal_ = replaceableBy(opened.get(), target.string())).empty()) return false;
  fd_ = opened.release();
  return true;
}

bool PluginFile::isMappedAs(void* handle) const {
  if (!checked_) return true;
  if (fd_ < 0) return false;  // it was missing when checked
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr)
    return false;
  // The dynamic section lies in a mapping of the object's own file.
  const auto address = reinterpret_cast<uintptr_t>(map->l_ld);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0, end = 0, inode = 0;
    unsigned int deviceMajor = 0, deviceMinor = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %x:%x %llu", &start, &end, &deviceMajor,
                    &deviceMinor, &inode) != 5)
      continue;
    if (address < start || address >= end) continue;
    return deviceMajor == major(device_) && deviceMinor == minor(device_) && inode == inode_;
  }
  return false;
}
