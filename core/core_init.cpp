// Start-up of the core object: identity, privileges, parent socket and the
// log plug-in.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "capabilities.h"
#include "dvr_core.h"
#include "log_sev.h"
#include "machine_id.h"

namespace {

// No set-uid fix-up: changing the user id keeps the capability sets.
constexpr int kSecureNoSetuidFixup = 4;

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

std::optional<unsigned int> GetParentUid() {
  std::ifstream status("/proc/" + std::to_string(getppid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned int uid;
    if (std::sscanf(line.c_str(), "Uid: %u", &uid) == 1) return uid;
  }
  return std::nullopt;
}

std::optional<unsigned int> PeerUid(int descriptor) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (descriptor < 0 || getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return std::nullopt;
  return peer.uid;
}

// Takes on the parent's user, group and supplementary groups: groups
// first, the user last (after it nothing else may be changed), then reads
// the ids back. False after a logged, fatal failure.
bool DvrCore::takeParentIdentity(unsigned int parentUid) {
  if (parentUid == getuid()) return true;
  errno = 0;
  const passwd* entry = getpwuid(parentUid);
  if (entry == nullptr) {
    logSev<Critical>("getpwuid failed: {}", errorText(errno));
    return false;
  }
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  const std::string userName = entry->pw_name;
  gid_t groups[256];
  int count = 256;
  if (getgrouplist(userName.c_str(), gid, groups, &count) < 0) {
    logSev<Critical>("getgrouplist failed");
    return false;
  }
  if (setgroups(static_cast<size_t>(count), groups) != 0) {
    logSev<Critical>("setgroups failed: {}", errorText(errno));
    return false;
  }
  if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
    logSev<Critical>("setuid/gid failed: {}", errorText(errno));
    return false;
  }
  uid_t r, e, s;
  gid_t rg, eg, sg;
  if (getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0 || r != uid || e != uid ||
      s != uid || rg != gid || eg != gid || sg != gid) {
    logSev<Critical>("identity not taken: uids {} {} {}, gids {} {} {}", r, e, s, rg, eg, sg);
    return false;
  }
  return true;
}

void DvrCore::adoptParentSocket(int descriptor) {
  // Nothing the core or a plug-in starts may inherit the parent's stream.
  fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  ipcSocket_.assign(boost::asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), descriptor);
  ipcOpen_.store(true);
}

bool DvrCore::Init(int descriptor) {
  MachineIdentity identity = readMachineIdentity();
  machineId_ = std::move(identity.id);
  if (!identity.refusal.empty())
    logSev<Warning>("identity script not run: {}", identity.refusal);
  umask(0077);
  prctl(PR_SET_SECUREBITS, kSecureNoSetuidFixup);
  // A parent gone, or a /proc that cannot be read, leaves the socket's peer
  // to ask; a root core that learns nothing does not run plug-ins as root.
  std::optional<unsigned int> parentUid = GetParentUid();
  if (!parentUid) parentUid = PeerUid(descriptor);
  if (!parentUid && getuid() == 0) {
    logSev<Critical>("cannot tell the parent's user: not running plug-ins as root");
    return false;
  }
  if (parentUid && !takeParentIdentity(*parentUid)) return false;
  if (parentUid.value_or(getuid()) != 0) narrowProcessCapabilities(kCapsWhileStarting);
  if (descriptor != -1) {
    try {
      if (ipcSocket_.is_open()) ipcSocket_.close();
      adoptParentSocket(descriptor);
    } catch (const boost::system::system_error&) {
      logSev<Critical>("failed to open ipc pipe");
      return false;
    }
  }
  const auto logPluginPath =
      std::filesystem::path(executablePath_).parent_path() / "plugins" / "LogPI.so";
  logPlugin_ = Plugin::CreateAndLoad(logPluginPath.string(), &DvrCore::eventReceiver, machineId_);
  // A log plug-in that fails otherwise stays silent: only a refusal is told.
  if (logPlugin_->loadCode() == Plugin::kLoadCodeUnsafeFile)
    logSev<Warning>("Plugin file {} not loaded: {}", logPluginPath.string(),
                    logPlugin_->errorMessage());
  if (logPlugin_->hasLibrary()) warnIfInfoOverrun(*logPlugin_);
  logPlugin_->Open();
  return true;
}
