#include "service/base/LogFile.hpp"

#include <cstdint>

#include "platform/Files.hpp"

namespace vellacort::service::LogFile {

namespace {

// isValidUtf8 tells whether `bytes` is well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    std::uint32_t least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, point = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, point = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, point = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (n - i < length) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      point = (point << 6) | (next & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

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
  if (!isValidUtf8(body)) {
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
  if (!tail.empty() && isValidUtf8(tail)) {
    text.torn = std::string(tail);
  }
  return text;
}

}  // namespace vellacort::service::LogFile
