#pragma once
// ByteRanges answers as an upstream that honours ranges does, with the
// parts of a text it echoes: one range as a part with its Content-Range,
// several as a multipart/byteranges body, each part with its own type and
// Content-Range, between delimiter lines.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellacort::testing::ByteRanges {

// Range is the first and the last byte of a part, both inside it.
using Range = std::pair<std::size_t, std::size_t>;

inline constexpr std::string_view kBoundary = "3d6b6a416f9b5";

// read reads a range header's value, "bytes=8-26,27-45": each range that
// is two whole numbers, the first not past the last, in order. Anything
// else is no range.
inline std::vector<Range> read(std::string_view asked) {
  std::vector<Range> out;
  if (!asked.starts_with("bytes=")) {
    return out;
  }
  asked.remove_prefix(6);
  while (!asked.empty()) {
    const std::string_view one = asked.substr(0, asked.find(','));
    asked.remove_prefix(std::min(asked.size(), one.size() + 1));
    const auto dash = one.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == one.size()) {
      continue;
    }
    const std::size_t first = std::stoul(std::string(one.substr(0, dash)));
    const std::size_t last = std::stoul(std::string(one.substr(dash + 1)));
    if (first <= last) {
      out.emplace_back(first, last);
    }
  }
  return out;
}

// contentRange is a part's Content-Range value in a text of `size` bytes.
inline std::string contentRange(Range range, std::size_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.second) + "/" + std::to_string(size);
}

// multipart is the body of a multipart/byteranges answer holding each of
// `ranges` of `whole` that begin inside it (clipped to it) as a part,
// under kBoundary.
inline std::string multipart(const std::string& whole, const std::vector<Range>& ranges) {
  std::string out;
  for (const auto& [first, last] : ranges) {
    if (first >= whole.size()) {
      continue;
    }
    const Range clipped{first, std::min(last, whole.size() - 1)};
    out += "--" + std::string(kBoundary) +
           "\r\nContent-Type: text/plain\r\nContent-Range: " + contentRange(clipped, whole.size()) + "\r\n\r\n" +
           whole.substr(clipped.first, clipped.second - clipped.first + 1) + "\r\n";
  }
  return out + "--" + std::string(kBoundary) + "--\r\n";
}

// type is the Content-Type of such a body.
inline std::string type() { return "multipart/byteranges; boundary=" + std::string(kBoundary); }

}  // namespace vellacort::testing::ByteRanges
