// A plug-in file, opened and checked before the dynamic loader maps it.
//
// A core that runs as root or holds capabilities runs whatever code it
// loads with them, so it loads only files that nobody but root or its own
// user could have replaced: the file, the folder that holds it and the
// executable's folder must each be owned by root or the process's user and
// be writable by neither group nor others. Nothing above those folders is
// checked. A symbolic link in a plug-in folder is followed only to a file
// (and its folder) that passes the same checks.
//
// The folders are opened one by one with O_NOFOLLOW and checked on their
// descriptors, the file relative to its folder's descriptor, so no part can
// be swapped between its check and the next step's. The loader then maps
// the file by path (loading through /proc/self/fd would break $ORIGIN in a
// plug-in's run path), and isMappedAs() confirms that what it mapped is
// the file checked. A process without privileges checks nothing: builds
// under umask 002 keep loading their plug-ins.
#pragma once

#include <sys/types.h>

#include <string>

// True when the process runs as root or holds any capability.
bool loadsWithPrivileges();

class PluginFile {
 public:
  // Opens `path` (following links) and, with `checkOwners`, checks it.
  PluginFile(const std::string& path, bool checkOwners);
  ~PluginFile();
  PluginFile(const PluginFile&) = delete;
  PluginFile& operator=(const PluginFile&) = delete;

  // -1 when the file could not be opened: the loader then says why.
  int descriptor() const { return fd_; }
  // Why the file must not be loaded, e.g. "/opt/dvr/bin/plugins is
  // writable by group or others"; empty when nothing stands against it.
  const std::string& refusal() const { return refusal_; }
  // Whether the object the loader mapped for `handle` is the file opened
  // here (device and inode of its mapping); true when nothing was checked.
  bool isMappedAs(void* handle) const;

 private:
  bool open(const std::string& path);
  bool openLinkTarget(const std::string& path);

  int fd_ = -1;
  bool checked_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string refusal_;
};
