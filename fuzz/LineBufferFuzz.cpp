// Feeds arbitrary bytes to the agent socket's line cutter, under a limit
// the input's first byte picks and in pieces whose sizes its second byte
// picks. Until a line runs too long, the lines given out, each followed by
// its newline, are exactly the bytes fed up to the last newline, and what
// waits is exactly the bytes after it, never more than the limit. The
// refusal comes at the first feed after which more than the limit would
// wait, the bytes just fed included, and from then on nothing comes out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "service/fronts/LineBuffer.hpp"

using vellacort::service::LineBuffer;

namespace {

using vellacort::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::size_t maxLine = 1 + data[0];
  const std::size_t piece = 1 + data[1] % 64;
  const std::span<const std::uint8_t> input(data + 2, size - 2);
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());

  LineBuffer buffer(maxLine);
  std::string joined;
  std::size_t fed = 0;
  std::size_t open = 0;  // bytes fed since the last newline
  bool refused = false;
  while (fed < input.size()) {
    const std::size_t length = std::min(piece, input.size() - fed);
    const std::string_view bytes = text.substr(fed, length);
    const auto lines = buffer.feed(input.subspan(fed, length));
    fed += length;
    refused = refused || open + length > maxLine;
    check(buffer.tooLong() == refused);
    if (refused) {
      check(lines.empty());
      continue;
    }
    for (std::string_view line : lines) {
      check(line.find('\n') == std::string_view::npos);
      joined.append(line);
      joined.push_back('\n');
    }
    const std::size_t newline = bytes.rfind('\n');
    open = newline == std::string_view::npos ? open + length : length - newline - 1;
    check(joined == text.substr(0, fed - open));
    check(buffer.waiting() == open);
    check(buffer.waiting() <= maxLine);
  }
  return 0;
}
