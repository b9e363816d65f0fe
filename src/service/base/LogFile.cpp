#include "service/base/LogFile.hpp"

#include <cerrno>

#include "kit/Utf8.hpp"

namespace vellacort::service::LogFile {

namespace {

// The logs are many small appends that a crash may tear, which the readers
// allow for, so none waits for the disk; a log that may be written but not
// read is still written.
// Each log has one writer, so a line a full disk cut short is taken back.
constexpr platform::AppendOptions kOptions{.durable = false, .blindWhenUnreadable = true, .takeBack = true};

// appendOnce gives 0 when the line was written, else the errno that stopped it.
int appendOnce(const std::filesystem::path& path, std::string_view line, std::string_view tornEnd) {
  platform::AppendOptions options = kOptions;
  options.tornEnd = tornEnd;
  try {
    platform::Files::appendLine(path, line, options);
    return 0;
  } catch (const platform::FileError& error) {
    return error.error() != 0 ? error.error() : EIO;
  }
}

}  // namespace

Appended append(const Home& home, std::string_view name, std::string_view line, std::string_view tornEnd,
                const platform::Clock& clock) {
  const auto path = home.file(name);
  Appended out;
  out.error = appendOnce(path, line, tornEnd);
  out.written = out.error == 0;
  if (out.written || !platform::Files::isOdd(path)) {
    return out;
  }
  out.setAside = home.setAside(name, clock.nowSeconds());
  if (out.setAside) {
    out.error = appendOnce(path, line, tornEnd);
    out.written = out.error == 0;
  }
  return out;
}

std::optional<Text> read(const Home& home, std::string_view name) {
  std::optional<std::string> content;
  try {
    content = platform::Files::readLog(home.file(name));
  } catch (const platform::FileError&) {
    return std::nullopt;
  }
  if (!content) {
    return std::nullopt;
  }
  const std::size_t lastNewline = content->rfind('\n');
  const std::size_t bodySize = lastNewline == std::string::npos ? 0 : lastNewline + 1;
  const std::string_view whole = *content;
  std::string_view body = whole.substr(0, bodySize);
  const std::string_view tail = whole.substr(bodySize);
  if (!kit::Utf8::isWellFormed(body)) {
    return std::nullopt;
  }
  Text text;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    if (end > 0) {
      text.lines.emplace_back(body.substr(0, end));
    }
    body.remove_prefix(end + 1);
  }
  if (!tail.empty() && kit::Utf8::isWellFormed(tail)) {
    text.torn = std::string(tail);
  }
  return text;
}

std::optional<std::vector<std::string>> tail(const Home& home, std::string_view name, std::size_t count,
                                             const platform::TailReach& reach) {
  std::optional<platform::LastLines> last;
  try {
    last = platform::Files::lastLines(home.file(name), count, reach);
  } catch (const platform::FileError&) {
    return std::nullopt;
  }
  if (!last) {
    return std::nullopt;
  }
  auto& lines = last->lines;
  if (last->torn && kit::Utf8::isWellFormed(*last->torn)) {
    lines.push_back(std::move(*last->torn));
  }
  if (lines.size() > count) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  }
  for (const auto& line : lines) {
    if (!kit::Utf8::isWellFormed(line)) {
      return std::nullopt;
    }
  }
  return std::move(lines);
}

}  // namespace vellacort::service::LogFile
