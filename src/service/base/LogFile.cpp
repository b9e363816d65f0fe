#include "service/base/LogFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kit/Utf8.hpp"

namespace vellacort::service::LogFile {

namespace {

// openForAppend opens an existing log for appending, readable too so a
// torn last line can be seen, or creates it owner-only; -1 when neither
// works. O_EXCL on creation keeps a racing creator's lines.
int openForAppend(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd >= 0 || errno != ENOENT) {
      return fd;
    }
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The mask may have taken bits away; owner read and write is the rule.
      ::fchmod(fd, 0600);
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  return -1;
}

bool endsTorn(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size == 0) {
    return false;
  }
  char last = '\n';
  return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool append(const Home& home, std::string_view name, std::string_view line, std::string_view tornEnd) {
  const int fd = openForAppend(home.file(name).string());
  if (fd < 0) {
    return false;
  }
  bool ok;
  if (endsTorn(fd)) {
    std::string mended;
    mended.reserve(tornEnd.size() + line.size());
    mended += tornEnd;
    mended += line;
    ok = writeAll(fd, mended);
  } else {
    ok = writeAll(fd, line);
  }
  return ::close(fd) == 0 && ok;
}

std::optional<Text> read(const Home& home, std::string_view name) {
  std::optional<std::string> content;
  try {
    content = home.readText(name);
  } catch (const HomeError&) {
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
