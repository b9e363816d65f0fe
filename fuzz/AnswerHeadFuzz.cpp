// Feeds arbitrary bytes to the reader of an upstream answer's head, a line
// at a time as libcurl hands them over (each ending in its line feed, the
// last one as it is). The reader must stay within its caps, stop taking
// lines once it has refused one, and never keep a name that is not lower
// case nor a cookie or a coding of the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Check.hpp"
#include "service/broker/AnswerHead.hpp"

using vellacort::fuzz::check;
using vellacort::service::AnswerHead;

namespace {

constexpr AnswerHead::Caps kCaps{20, 2048};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  AnswerHead head(kCaps);
  bool refused = false;
  std::size_t taken = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find('\n', at);
    const std::string_view line =
        bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at + 1);
    at += line.size();
    const bool went = head.take(line);
    check(!refused || !went);
    if (!went) {
      check(head.over() || head.codingUnread());
      refused = true;
    } else {
      taken += line.size();
      check(taken <= kCaps.bytes);
    }
  }
  check(head.headers().size() <= kCaps.lines);
  for (const auto& [name, value] : head.headers()) {
    for (char c : name) {
      check(c < 'A' || c > 'Z');
    }
    check(name != "set-cookie" && name != "set-cookie2" && name != "content-encoding" && name != "transfer-encoding");
  }
  return 0;
}
