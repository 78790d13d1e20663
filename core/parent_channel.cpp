// The stream to the parent daemon: plug-in requests out, replies back to
// the plug-in that asked, and the parent's own packets (information, stop).
// Everything but ipcRequest runs on the io thread.

#include <cstring>
#include <memory>
#include <new>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "byte_size.h"
#include "core_statistics.h"
#include "dvr_core.h"
#include "log_sev.h"

int32_t DvrCore::ipcRequest(const EventParms& event) {
  if (!ipcOpen_.load()) return 1;
  const std::string_view packets(static_cast<const char*>(event.data), event.length);
  if (event.data == nullptr || !ipc::holdsWholePackets(packets)) return 1;
  if (!reserveIpcQueueBytes(event.length)) return 1;
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[event.length]);
  if (!bytes) {
    ipcQueuedBytes_.fetch_sub(event.length);
    return 1;
  }
  std::memcpy(bytes.get(), event.data, event.length);
  const std::size_t length = event.length;
  try {
    // The handler owns the copy until the queue does, so a request the io
    // thread never got to (the core went away first) is still freed.
    boost::asio::post(io_, [this, bytes = std::move(bytes), length]() mutable {
      ipcSendQueue_.push_back(IpcSendItem{bytes.get(), length});
      bytes.release();
      if (ipcSendQueue_.size() == 1) ipcSend();
    });
  } catch (...) {
    ipcQueuedBytes_.fetch_sub(event.length);
    return 1;
  }
  CoreStatistics::bump(coreStatistics().ipcRequests);
  return 0;
}

bool DvrCore::reserveIpcQueueBytes(uint32_t bytes) {
  uint32_t waiting = ipcQueuedBytes_.load();
  if (bytes <= kMaxIpcQueuedBytes) {
    waiting = ipcQueuedBytes_.fetch_add(bytes);
    if (waiting <= kMaxIpcQueuedBytes - bytes) return true;
    ipcQueuedBytes_.fetch_sub(bytes);
  }
  if (ipcCapLog_.due())
    logSev<Warning>("ipc request refused: {} already waiting for the parent to read",
                    formatByteSize(waiting));
  return false;
}

void DvrCore::ipcSend() {
  if (ipcSendQueue_.empty() || !ipcSocket_.is_open()) return;
  const IpcSendItem& front = ipcSendQueue_.front();
  // One write in flight at a time keeps packets whole and in order.
  boost::asio::async_write(ipcSocket_, boost::asio::buffer(front.bytes, front.length),
                           [this](const boost::system::error_code&, std::size_t) {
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
  if (ipcSocket_.is_open()) {
    // Nothing sensible is left to do about a failing close of a dead pipe.
    boost::system::error_code ignored;
    ipcSocket_.close(ignored);
  }
  Stop();
}
