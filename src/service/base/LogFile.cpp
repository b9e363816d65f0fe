#include "service/base/LogFile.hpp"

#include "kit/Utf8.hpp"
#include "platform/Files.hpp"

namespace vellacort::service::LogFile {

bool append(const Home& home, std::string_view name, std::string_view line, std::string_view tornEnd) {
  // The home is the owner's alone: a link there is the owner's choice and is
  // followed. The logs are many small appends that a crash may tear, which
  // the readers allow for, so none waits for the disk; a log that may be
  // written but not read is still written.
  try {
    platform::Files::appendLine(
        home.file(name), line,
        {.tornEnd = tornEnd, .durable = false, .refuseLinks = false, .blindWhenUnreadable = true});
    return true;
  } catch (const platform::FileError&) {
    return false;
  }
}

std::optional<Text> read(const Home& home, std::string_view name) {
  std::optional<std::string> content;
  try {
    content = platform::Files::readText(home.file(name));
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

}  // namespace vellacort::service::LogFile
