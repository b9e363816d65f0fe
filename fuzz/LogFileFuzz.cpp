// Feeds arbitrary bytes, as the whole text of a line log in the home, to
// the log reader, then appends one line and reads again. The reader must
// give back every non-empty complete line of the input unchanged and in
// order, or nothing when a complete line is not UTF-8 (checked against the
// kit's own decoder); the text after the last newline comes back as the
// torn tail exactly when it is non-empty UTF-8. An append after a torn tail
// ends it first, so the tail becomes a line of its own and no line is lost.
// Read back from the end in blocks of any size, the last lines are those of
// the whole reading (a torn tail counted as the newest), or nothing when
// one of them is not UTF-8.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Check.hpp"
#include "kit/Utf8.hpp"
#include "service/base/LogFile.hpp"

namespace fs = std::filesystem;
using vellacort::service::Home;
namespace LogFile = vellacort::service::LogFile;

namespace {

constexpr const char* kName = "fuzz.log";

using vellacort::fuzz::check;

// wellFormed is true when no part of `text` decodes as an ill-formed part.
bool wellFormed(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    if (vellacort::kit::Utf8::next(text, at, length) == 0xFFFD &&
        text.substr(at, length) != vellacort::kit::Utf8::kReplacement) {
      return false;
    }
    at += length;
  }
  return true;
}

// Expected is what the reader must make of a text.
struct Expected {
  bool readable = true;
  std::vector<std::string> lines;
  std::optional<std::string> torn;
};

Expected expect(std::string_view text) {
  Expected out;
  const std::size_t lastNewline = text.rfind('\n');
  const std::size_t bodySize = lastNewline == std::string_view::npos ? 0 : lastNewline + 1;
  const std::string_view body = text.substr(0, bodySize);
  const std::string_view tail = text.substr(bodySize);
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = body.find('\n', at);
    const std::string_view line = body.substr(at, end - at);
    if (!wellFormed(line)) {
      out.readable = false;
    }
    if (!line.empty()) {
      out.lines.emplace_back(line);
    }
    at = end + 1;
  }
  if (!tail.empty() && wellFormed(tail)) {
    out.torn = std::string(tail);
  }
  return out;
}

void matches(const Expected& expected, const std::optional<LogFile::Text>& text) {
  check(expected.readable == text.has_value());
  if (text) {
    check(text->lines == expected.lines);
    check(text->torn == expected.torn);
  }
}

// expectTail is what the tail of `count` lines must give of a text.
std::optional<std::vector<std::string>> expectTail(std::string_view text, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', at)) {
    if (end > at) {
      lines.emplace_back(text.substr(at, end - at));
    }
    at = end + 1;
  }
  const std::string_view tail = text.substr(at);
  if (!tail.empty() && wellFormed(tail)) {
    lines.emplace_back(tail);
  }
  if (lines.size() > count) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  }
  for (const auto& line : lines) {
    if (!wellFormed(line)) {
      return std::nullopt;
    }
  }
  return lines;
}

const Home& home() {
  static const Home kHome = [] {
    std::string pattern = (fs::temp_directory_path() / "vellacort-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    return Home(pattern);
  }();
  return kHome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(home().file(kName), std::ios::binary | std::ios::trunc) << text;

  const Expected before = expect(text);
  matches(before, LogFile::read(home(), kName));
  for (const std::size_t count : {1, 3, 500}) {
    const auto expected = expectTail(text, count);
    for (const std::size_t block : {1, 5, 64, 65536}) {
      check(LogFile::tail(home(), kName, count, {.block = block}) == expected);
    }
  }

  check(LogFile::append(home(), kName, "appended\n").written);
  const bool torn = !text.empty() && text.back() != '\n';
  matches(expect(text + (torn ? "\n" : "") + "appended\n"), LogFile::read(home(), kName));
  return 0;
}
