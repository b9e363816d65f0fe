#include "platform/ProcessInfo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "platform/Decimal.hpp"

namespace vellacort::platform {

namespace {

// The start time is the 22nd field; the fields after the command name
// begin with the 3rd (the state).
constexpr std::size_t kFieldsBeforeStartTime = 22 - 3;

// A stat line is a few hundred bytes; anything longer is not one.
constexpr std::size_t kMaxStat = 4096;

// kDeletedSuffix is what readlink shows after the path of an executable
// whose file was unlinked while it ran.
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::optional<std::string> readSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string out;
  char buffer[1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > kMaxStat) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

class SystemProcessInfo final : public ProcessInfo {
 public:
  std::optional<std::uint64_t> startTime(std::int32_t pid) const override {
    if (pid < 1) {
      return std::nullopt;
    }
    auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
      return std::nullopt;
    }
    long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) {
      return std::nullopt;
    }
    return startTimeFromStat(*stat, static_cast<std::uint64_t>(hz));
  }

  std::optional<std::string> executablePath(std::int32_t pid) const override {
    if (pid < 1) {
      return std::nullopt;
    }
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink does not say when it truncated, so grow until the answer
    // leaves room to spare.
    for (std::size_t size = 4096; size <= 65536; size *= 2) {
      std::vector<char> buffer(size);
      ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
      if (n < 0) {
        return std::nullopt;
      }
      if (static_cast<std::size_t>(n) < buffer.size()) {
        std::string path(buffer.data(), static_cast<std::size_t>(n));
        if (path.ends_with(kDeletedSuffix)) {
          path.resize(path.size() - kDeletedSuffix.size());
        }
        if (path.empty()) {
          return std::nullopt;
        }
        return path;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

const ProcessInfo& ProcessInfo::system() {
  static const SystemProcessInfo info;
  return info;
}

std::optional<std::uint64_t> ProcessInfo::startTimeFromStat(std::string_view stat, std::uint64_t ticksPerSecond) {
  if (ticksPerSecond == 0) {
    return std::nullopt;
  }
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || stat.find('(') > close) {
    return std::nullopt;
  }
  std::string_view rest = stat.substr(close + 1);
  std::size_t index = 0;
  std::optional<std::string_view> state;
  std::optional<std::string_view> start;
  while (!rest.empty()) {
    if (rest.front() == ' ' || rest.front() == '\n') {
      rest.remove_prefix(1);
      continue;
    }
    const auto end = rest.find_first_of(" \n");
    const std::string_view field = rest.substr(0, end);
    if (index == 0) {
      state = field;
    }
    if (index == kFieldsBeforeStartTime) {
      start = field;
      break;
    }
    ++index;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!state || !start || state->size() != 1) {
    return std::nullopt;
  }
  // Z: exited and not yet reaped; X: dead. Neither runs any more.
  if ((*state)[0] == 'Z' || (*state)[0] == 'X') {
    return std::nullopt;
  }
  const auto read = Decimal::readUnsigned(*start);
  if (!read) {
    return std::nullopt;
  }
  const std::uint64_t ticks = *read;
  // Split into whole seconds and the remainder so the conversion cannot
  // overflow for any tick count that fits.
  const std::uint64_t seconds = ticks / ticksPerSecond;
  const std::uint64_t remainder = ticks % ticksPerSecond;
  if (seconds > std::numeric_limits<std::uint64_t>::max() / 1'000'000) {
    return std::nullopt;
  }
  return seconds * 1'000'000 + remainder * 1'000'000 / ticksPerSecond;
}

}  // namespace vellacort::platform
