// The stream to the parent daemon: plug-in requests out, replies back to
// the plug-in that asked, and the parent's own packets (information, stop).
// Everything but ipcRequest runs on the io thread. Writes to the socket
// go under ipcWriteMutex_, from a plug-in's thread when nothing waits, or
// from the io thread.

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "byte_size.h"
#include "core_statistics.h"
#include "dvr_core.h"
#include "log_sev.h"

namespace {

// Writes what the socket takes now: the bytes written (0 when its buffer
// is full), or -1 when the stream is broken.
ssize_t sendWithoutWaiting(int descriptor, std::string_view bytes) {
  for (;;) {
    const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

}  // namespace

int32_t DvrCore::ipcRequest(const EventParms& event) {
  if (!ipcOpen_.load()) return 1;
  const std::string_view packets(static_cast<const char*>(event.data),
                                 event.data ? event.length : 0);
  if (std::string problem = ipc::requestProblem(packets); !problem.empty()) {
    const uint32_t id = ev::core::pluginIdOf(event.source);
    if (ipcMalformedLog_[id].due())
      logSev<Warning>("ipc request from {:02x} refused: {}", id, problem);
    return 1;
  }
  IpcWrite outcome;
  {
    std::lock_guard lock(ipcWriteMutex_);
    outcome = writeOrQueueIpc(packets);
  }
  // Logged without the lock: a line may reach a log plug-in that asks the
  // parent something in turn.
  switch (outcome) {
    case IpcWrite::Done:
      CoreStatistics::bump(coreStatistics().ipcRequests);
      return 0;
    case IpcWrite::OverCap:
      if (ipcCapLog_.due())
        logSev<Warning>("ipc request refused: {} already waiting for the parent to read",
                        formatByteSize(ipcQueuedBytes_.load()));
      return 1;
    case IpcWrite::NoMemory:
      if (ipcCapLog_.due()) logSev<Warning>("ipc request refused: no memory for its copy");
      return 1;
    case IpcWrite::Failed:
      break;
  }
  return 1;
}

// ipcWriteMutex_ is held. With nothing ahead of it, a request goes out
// from the plug-in's own thread without waking the io thread; what the
// socket does not take waits for the io thread. Everything the rest of a
// request may need (its copy, its place in the queue, the io thread's
// memory) is taken before a byte leaves: a request leaves whole or not at
// all, since the parent cannot find the next packet in a cut one. Once
// part of it is out, the rest is queued whatever the cap says.
DvrCore::IpcWrite DvrCore::writeOrQueueIpc(std::string_view packets) {
  if (!ipcSocket_.is_open()) return IpcWrite::Failed;
  const bool nothingWaits = ipcSendQueue_.empty();
  std::unique_ptr<char[]> copy(new (std::nothrow) char[packets.size()]);
  if (!copy) return IpcWrite::NoMemory;
  try {
    ipcSendQueue_.push_back(IpcSendItem{nullptr, 0});
  } catch (const std::bad_alloc&) {
    return IpcWrite::NoMemory;
  }
  std::string_view rest = packets;
  if (nothingWaits) {
    const ssize_t sent = sendWithoutWaiting(ipcSocket_.native_handle(), rest);
    rest.remove_prefix(sent > 0 ? static_cast<std::size_t>(sent) : 0);
    if (sent < 0 || rest.empty()) {
      ipcSendQueue_.pop_back();
      return sent < 0 ? IpcWrite::Failed : IpcWrite::Done;
    }
  }
  const auto length = static_cast<uint32_t>(rest.size());
  if (rest.size() < packets.size()) {
    ipcQueuedBytes_.fetch_add(length);
  } else if (!reserveIpcQueueBytes(length)) {
    ipcSendQueue_.pop_back();
    return IpcWrite::OverCap;
  }
  std::memcpy(copy.get(), rest.data(), rest.size());
  ipcSendQueue_.back() = IpcSendItem{copy.release(), rest.size()};
  if (nothingWaits) kickIpcSend();
  return IpcWrite::Done;
}

// ipcWriteMutex_ is held and the send queue has just left empty: the io
// thread is asked to start writing it. The request's memory is the slot's,
// which is free: the previous request gave it back before it ran, and the
// queue left empty only after that.
void DvrCore::kickIpcSend() {
  boost::asio::post(io_, boost::asio::bind_allocator(SingleSlotAllocator<void>(ipcKickSlot_), [this] {
                      std::lock_guard lock(ipcWriteMutex_);
                      ipcSend();
                    }));
}

bool DvrCore::reserveIpcQueueBytes(uint32_t bytes) {
  if (bytes > kMaxIpcQueuedBytes) return false;
  const uint32_t waiting = ipcQueuedBytes_.fetch_add(bytes);
  if (waiting <= kMaxIpcQueuedBytes - bytes) return true;
  ipcQueuedBytes_.fetch_sub(bytes);
  return false;
}

// The io thread, with ipcWriteMutex_ held.
void DvrCore::ipcSend() {
  if (ipcSendQueue_.empty() || !ipcSocket_.is_open()) return;
  const IpcSendItem& front = ipcSendQueue_.front();
  // One write in flight at a time keeps packets whole and in order; while
  // one is, requests queue behind it instead of going out directly.
  boost::asio::async_write(ipcSocket_, boost::asio::buffer(front.bytes, front.length),
                           [this](const boost::system::error_code&, std::size_t) {
                             std::lock_guard lock(ipcWriteMutex_);
                             // A failed write loses its packet; the next one is tried.
                             ipcQueuedBytes_.fetch_sub(static_cast<uint32_t>(ipcSendQueue_.front().length));
                             delete[] ipcSendQueue_.front().bytes;
                             ipcSendQueue_.pop_front();
                             ipcSend();
                           });
}

void DvrCore::ipcPostRead() {
  const auto space = ipcReader_.freeSpace();
  ipcSocket_.async_read_some(boost::asio::buffer(space.data(), space.size()),
                             [this](const boost::system::error_code& ec, std::size_t bytes) {
                               ipcReadComplete(ec, bytes);
                             });
}

void DvrCore::ipcReadComplete(const boost::system::error_code& ec, std::size_t bytes) {
  if (ec || bytes == 0) {
    parentGone();
    return;
  }
  // Whatever a packet's handling runs into, the packets behind it are
  // still handled and the next read is posted: a core that stopped reading
  // would miss the parent's stop and its leaving.
  ipcReader_.consume(
      bytes, [this](std::string_view packet) { handleParentPacket(packet); },
      [](ipc::PacketReader::Damage) { logQuietly<Warning>("bad ipc packet length"); });
  ipcPostRead();
}

void DvrCore::handleParentPacket(std::string_view packet) {
  try {
    const ipc::PacketHeader header = ipc::readHeader(packet.data());
    switch (header.type) {
      case ipc::kTypeParentInfo:
        applyParentInfo(packet.substr(ipc::kHeaderBytes));
        break;
      case ipc::kTypeStop:
        Stop();
        break;
      default:
        routeParentReply(packet);
        break;
    }
  } catch (const std::exception& e) {
    logQuietly<Error>("ipc packet lost: {}", e.what());
  } catch (...) {
    logQuietly<Error>("ipc packet lost");
  }
}

void DvrCore::applyParentInfo(std::string_view payload) {
  const auto fields = ipc::splitParentInfo(payload);
  if (fields.empty()) return;
  {
    std::lock_guard lock(parentMutex_);
    parentFilename_ = fields[0];
    if (fields.size() >= 2) parentVersion_ = fields[1];
  }
  if (fields.size() >= 3 && fields[2] == "Background:true") background_ = true;
}

void DvrCore::routeParentReply(std::string_view packet) {
  const uint32_t tag = ipc::readHeader(packet.data()).tag;
  const uint32_t addressee = ev::core::pluginIdOf(ipc::tagPluginBits(tag));
  // The snapshot keeps the plug-in alive for the call.
  const PluginList::Snapshot plugins = openList_.snapshot();
  Plugin* plugin = findPluginWithId(plugins, addressee);
  if (plugin == nullptr) return;  // nobody asked: dropped silently
  try {
    plugin->OnIpcResult(packet);
  } catch (...) {
    reportPluginException(*plugin, "a parent reply");
  }
  CoreStatistics::bump(coreStatistics().ipcResults);
  CoreStatistics::bump(coreStatistics().ipcResultBytes, static_cast<uint32_t>(packet.size()));
}

void DvrCore::parentGone() {
  logSev<Critical>("varreld ipc pipe disconnected");
  ipcOpen_.store(false);
  std::lock_guard lock(ipcWriteMutex_);
  if (ipcSocket_.is_open()) {
    // Nothing sensible is left to do about a failing close of a dead pipe.
    boost::system::error_code ignored;
    ipcSocket_.close(ignored);
  }
  Stop();
}
