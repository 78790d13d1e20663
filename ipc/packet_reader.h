// Splits the parent's byte stream into packets inside one fixed receive
// buffer, without copying them: a packet is handed out as a view into the
// buffer, valid until the next call, and only the bytes behind a finished
// packet are moved down.
//
// Used on the io thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "ipc_packet.h"

namespace ipc {

class PacketReader {
 public:
  enum class Damage { BadLength };

  PacketReader() : buffer_(new char[kMaxPacketBytes]()) {}

  // Where the next read may put its bytes.
  std::span<char> freeSpace() { return {buffer_.get() + fill_, kMaxPacketBytes - fill_}; }
  std::size_t fill() const { return fill_; }

  // Takes `bytes` newly read into freeSpace() and hands every complete
  // packet to onPacket(std::string_view) in order. A declared length that
  // no packet can have (above 65,536, or below the 16-byte header) drops
  // everything buffered and reports onDamage(Damage::BadLength); reading
  // goes on with the next bytes of the stream.
  template <class OnPacket, class OnDamage>
  void consume(std::size_t bytes, OnPacket&& onPacket, OnDamage&& onDamage) {
    fill_ += bytes;
    std::size_t start = 0;
    while (fill_ - start >= kHeaderBytes) {
      const uint32_t length = readHeader(buffer_.get() + start).length;
      if (length > kMaxPacketBytes || length < kHeaderBytes) {
        start = fill_;
        onDamage(Damage::BadLength);
        break;
      }
      if (fill_ - start < length) break;
      onPacket(std::string_view(buffer_.get() + start, length));
      start += length;
    }
    std::memmove(buffer_.get(), buffer_.get() + start, fill_ - start);
    fill_ -= start;
  }

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t fill_ = 0;
};

}  // namespace ipc
