// The system calls through which the configuration store touches files,
// and the store's functions with the table to use.
//
// The core and plug-ins always go through the evcfg functions of
// config_store.h, which use systemFileOps(). Tests hand the store a table
// that fails where a real disk does (a short write, a full disk, a read or
// a rename that fails), to check that no failure damages the stored file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace evcfg {

// Each member behaves as the system call of the same name: a result of -1
// leaves the reason in errno. Calls may come from any thread.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode) const;
  virtual int fstat(int fd, struct stat* status) const;
  virtual ssize_t read(int fd, void* buffer, std::size_t count) const;
  virtual ssize_t write(int fd, const void* buffer, std::size_t count) const;
  virtual int fsync(int fd) const;
  virtual int close(int fd) const;
  virtual int rename(const char* from, const char* to) const;
  virtual int unlink(const char* path) const;
};

// The table of the real system calls; lives as long as the process.
const FileOps& systemFileOps();

std::string loadConfig(std::string_view path, const FileOps& ops);
void saveConfigOpaque(std::string_view path, std::string_view content, const FileOps& ops);
std::string readWholeFile(std::string_view path, const FileOps& ops);

}  // namespace evcfg
