// Implementation details: the lines given out by one feed are views into
// the buffer, so their bytes are dropped only at the start of the next
// feed. The newline is searched only in bytes not searched before, so a
// peer that sends one byte at a time costs linear time, not quadratic.
#include "service/fronts/LineBuffer.hpp"

namespace vellacort::service {

std::vector<std::string_view> LineBuffer::feed(std::span<const std::uint8_t> bytes) {
  if (tooLong_) {
    return {};
  }
  buffer_.erase(0, consumed_);
  scanned_ -= consumed_;
  consumed_ = 0;
  // Everything not yet consumed counts, the bytes just fed included.
  if (bytes.size() > maxLine_ - buffer_.size()) {
    tooLong_ = true;
    buffer_.clear();
    scanned_ = 0;
    return {};
  }
  buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scanned_);
    if (newline == std::string::npos) {
      scanned_ = buffer_.size();
      return lines;
    }
    lines.emplace_back(buffer_.data() + consumed_, newline - consumed_);
    consumed_ = newline + 1;
    scanned_ = consumed_;
  }
}

}  // namespace vellacort::service
