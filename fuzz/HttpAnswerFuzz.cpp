// Feeds arbitrary bytes to the reader of an HTTP/1.1 answer, as the
// connection brings them: every prefix while it goes on, then the whole
// once it has ended. The reader must always settle within its caps: a
// body it gives lies within the bytes read and within the body's cap, an
// ended connection never leaves the answer partial, and an answer whole
// before the end reads the same once the connection has ended.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Check.hpp"
#include "platform/HttpAnswer.hpp"

using vellacort::fuzz::check;
namespace HttpAnswer = vellacort::platform::HttpAnswer;
using State = HttpAnswer::Reading::State;

namespace {

constexpr HttpAnswer::Limits kLimits{512, 256};

struct Read {
  HttpAnswer::Reading reading;
  std::vector<std::uint8_t> body;
};

Read readOf(std::span<const std::uint8_t> bytes, bool ended) {
  std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
  Read out{HttpAnswer::read(buffer, ended, kLimits), {}};
  const HttpAnswer::Reading& reading = out.reading;
  if (reading.state == State::whole) {
    check(reading.bodyAt <= buffer.size() && reading.bodySize <= buffer.size() - reading.bodyAt);
    check(reading.bodySize <= kLimits.body && reading.status >= 200 && reading.status <= 999);
    out.body.assign(buffer.begin() + static_cast<std::ptrdiff_t>(reading.bodyAt),
                    buffer.begin() + static_cast<std::ptrdiff_t>(reading.bodyAt + reading.bodySize));
  }
  check(!ended || reading.state != State::partial);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = 1 + data[0] % 64;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  for (std::size_t at = piece; at < bytes.size(); at += piece) {
    readOf(bytes.first(at), false);
  }
  const Read going = readOf(bytes, false);
  const Read ended = readOf(bytes, true);
  if (going.reading.state == State::whole) {
    check(ended.reading.state == State::whole && ended.reading.status == going.reading.status &&
          ended.body == going.body);
  }
  return 0;
}
