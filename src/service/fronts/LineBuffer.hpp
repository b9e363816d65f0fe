#pragma once
// LineBuffer cuts a connection's bytes into lines as they arrive, for the
// agent socket, where one op is one line ending in "\n". It holds at most
// `maxLine` bytes: once more than that wait unconsumed (the bytes just fed
// included, even when they end a line), the connection is refused with
// kTooLong and nothing more is read from it. A line is every byte before
// its newline, unchanged: a carriage return stays part of it and an empty
// line is a line, so what a line means is left to the caller. It knows
// nothing of sockets, so the socket, the tests and the fuzz target drive it
// alike.
//
// A plain value used by one connection thread at a time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/base/AgentProtocol.hpp"

namespace vellacort::service {

class LineBuffer {
 public:
  // kTooLong is the sentence of a connection whose line was too long.
  static constexpr const char* kTooLong = AgentProtocol::tooLong;

  // LineBuffer holds at most `maxLine` unconsumed bytes.
  explicit LineBuffer(std::size_t maxLine) : maxLine_(maxLine) {}

  // feed takes bytes that arrived and gives the lines they completed, oldest
  // first, without their newlines. The lines view the buffer and stay valid
  // until the next feed. When more than maxLine bytes would then wait
  // unconsumed, it gives nothing and the buffer is too long for good:
  // further bytes are ignored.
  std::vector<std::string_view> feed(std::span<const std::uint8_t> bytes);

  // tooLong is whether a line ran past maxLine.
  bool tooLong() const { return tooLong_; }
  // waiting is the number of bytes of an incomplete line held.
  std::size_t waiting() const { return buffer_.size() - consumed_; }

 private:
  const std::size_t maxLine_;
  std::string buffer_;
  std::size_t consumed_ = 0;  // bytes at the front of buffer_ already given out as lines
  std::size_t scanned_ = 0;   // bytes of buffer_ known to hold no newline past consumed_
  bool tooLong_ = false;
};

}  // namespace vellacort::service
