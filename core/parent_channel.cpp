// The stream to the parent daemon: plug-in requests out, replies back to
// the plug-in that asked, and the parent's own packets (information, stop).
// Everything but ipcRequest runs on the io thread. Writes to the socket
// go under ipcWriteMutex_, from a plug-in's thread when nothing waits, or
// from the io thread.

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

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
  const std::string_view packets(static_cast<const char*>(event.data), event.length);
  if (event.data == nullptr || !ipc::holdsWholePackets(packets)) return 1;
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
    case IpcWrite::StreamCut:
      logSev<Critical>("ipc stream cut: no memory for the rest of a request");
      return 1;
    case IpcWrite::Failed:
      break;
  }
  return 1;
}

// ipcWriteMutex_ is held. With nothing ahead of it, a request goes out
// from the plug-in's own thread, without a copy and without waking the io
// thread; what the socket does not take waits for the io thread. Once
// part of a request is out, the rest has to follow whatever the cap says,
// or the stream would carry half a packet.
DvrCore::IpcWrite DvrCore::writeOrQueueIpc(std::string_view packets) {
  if (!ipcSocket_.is_open()) return IpcWrite::Failed;
  std::string_view rest = packets;
  if (ipcSendQueue_.empty()) {
    const ssize_t sent = sendWithoutWaiting(ipcSocket_.native_handle(), rest);
    if (sent < 0) return IpcWrite::Failed;
    rest.remove_prefix(static_cast<std::size_t>(sent));
    if (rest.empty()) return IpcWrite::Done;
  }
  const bool partlySent = rest.size() < packets.size();
  const auto length = static_cast<uint32_t>(rest.size());
  if (partlySent) {
    ipcQueuedBytes_.fetch_add(length);
  } else if (!reserveIpcQueueBytes(length)) {
    return IpcWrite::OverCap;
  }
  if (queueIpcBytes(rest)) return IpcWrite::Done;
  ipcQueuedBytes_.fetch_sub(length);
  if (!partlySent) return IpcWrite::Failed;
  // The parent cannot find the next packet in a cut one: the stream ends
  // as if the parent had gone away, and the core stops.
  ::shutdown(ipcSocket_.native_handle(), SHUT_RDWR);
  return IpcWrite::StreamCut;
}

// ipcWriteMutex_ is held: a copy of `rest` joins the send queue, and the io
// thread is asked to start writing when it was empty.
bool DvrCore::queueIpcBytes(std::string_view rest) {
  char* bytes = new (std::nothrow) char[rest.size()];
  if (bytes == nullptr) return false;
  std::memcpy(bytes, rest.data(), rest.size());
  try {
    ipcSendQueue_.push_back(IpcSendItem{bytes, rest.size()});
  } catch (...) {
    delete[] bytes;
    return false;
  }
  if (ipcSendQueue_.size() > 1) return true;  // the io thread is on its way to it
  try {
    boost::asio::post(io_, [this] {
      std::lock_guard lock(ipcWriteMutex_);
      ipcSend();
    });
    return true;
  } catch (...) {
    ipcSendQueue_.pop_back();
    delete[] bytes;
    return false;
  }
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
  ipcReader_.consume(
      bytes,
      [this](std::string_view packet) {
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
      },
      [](ipc::PacketReader::Damage) { logSev<Warning>("bad ipc packet length"); });
  ipcPostRead();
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
  plugin->OnIpcResult(packet);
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
