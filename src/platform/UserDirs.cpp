/*
 * Turns environment variables into folder paths, each lookup falling through from the most
 * specific source to a fixed default. XDG variables count only when absolute, and the home folder
 * underlies the defaults for configuration and downloads. Finding the Downloads folder may also
 * read user-dirs.dirs from the configuration folder, parsing it line by line; a file that cannot
 * be read whole counts as absent. The lookups create nothing; only the last function touches the
 * disk to make a folder, and it alone reports failure by throwing.
 */
#include "platform/UserDirs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/Files.hpp"

namespace vellacort::platform::UserDirs {
namespace {

// Unset, empty and relative values all come back as nothing, so callers need one test before
// falling back.
std::optional<std::string> absolute(const Environment& environment, const char* name) {
  auto value = environment(name);
  if (value && !value->empty() && (*value)[0] == '/') {
    return value;
  }
  return std::nullopt;
}

// userDirsText gives user-dirs.dirs whole when it is a plain file of at
// most kMaxUserDirsBytes, else nothing: the folder is then found without it.
std::optional<std::string> userDirsText(const std::filesystem::path& path) {
  // Non-blocking, so a fifo in the file's place is refused at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat info {};
  std::string text;
  // The check is made on the open descriptor, so the file examined is the very one read.
  bool whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  std::array<char, 4096> buffer{};
  while (whole) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      // End of file (0) keeps the text; a read error discards what was gathered.
      whole = got == 0;
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
    // Checked after each append, so the text never outgrows the limit by more than one 4096-byte
    // buffer.
    whole = text.size() <= kMaxUserDirsBytes;
  }
  ::close(fd);
  return whole ? std::optional(std::move(text)) : std::nullopt;
}

std::string_view afterBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  return text;
}

// downloadLine reads one line of user-dirs.dirs as the desktop's libraries
// do: `XDG_DOWNLOAD_DIR="$HOME/<folder>"` or `XDG_DOWNLOAD_DIR="/<path>"`,
// blanks allowed around the sign. Nothing for any other line.
std::optional<std::filesystem::path> downloadLine(std::string_view line, const std::filesystem::path& home) {
  constexpr std::string_view kName = "XDG_DOWNLOAD_DIR";
  constexpr std::string_view kHome = "$HOME";
  line = afterBlanks(line);
  if (!line.starts_with(kName)) {
    return std::nullopt;
  }
  line = afterBlanks(line.substr(kName.size()));
  if (!line.starts_with('=')) {
    return std::nullopt;
  }
  line = afterBlanks(line.substr(1));
  if (!line.starts_with('"')) {
    return std::nullopt;
  }
  line.remove_prefix(1);
  // The name must end here: "$HOMEWORK/x" is not under home and, not starting with a slash, is
  // refused below.
  const bool inHome = line.starts_with(kHome) &&
                      (line.size() == kHome.size() || line[kHome.size()] == '/' || line[kHome.size()] == '"');
  if (inHome) {
    line.remove_prefix(kHome.size());
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  std::string value;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '"') {
      // Stopping at one character keeps a bare "/" as the root folder.
      while (value.size() > 1 && value.back() == '/') {
        value.pop_back();
      }
      if (!inHome) {
        return value;
      }
      // The leading slash must go, since joining an absolute path would replace home:
      // "$HOME/Files/" leaves "/Files/", then "/Files", and gives home / "Files".
      return value.empty() || value == "/" ? home : home / value.substr(1);
    }
    // Stepping over the backslash adds the next character unexamined, so an escaped quote does not
    // end the value.
    if (line[at] == '\\' && at + 1 < line.size()) {
      ++at;
    }
    value += line[at];
  }
  // The closing quote never came, so the line is refused.
  return std::nullopt;
}

}  // namespace

Environment process() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  };
}

std::filesystem::path home(const Environment& environment) {
  if (auto value = environment("HOME"); value && !value->empty()) {
    return *value;
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path config(const Environment& environment) {
  if (auto value = absolute(environment, "XDG_CONFIG_HOME")) {
    return *value;
  }
  return home(environment) / ".config";
}

std::filesystem::path downloads(const Environment& environment) {
  if (auto value = absolute(environment, "XDG_DOWNLOAD_DIR")) {
    return *value;
  }
  const std::filesystem::path folder = home(environment);
  std::optional<std::filesystem::path> named;
  if (const auto text = userDirsText(config(environment) / "user-dirs.dirs")) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t feed = rest.find('\n');
      if (auto found = downloadLine(rest.substr(0, feed), folder)) {
        // No break here: a later valid line overrides an earlier one.
        named = std::move(found);
      }
      rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    }
  }
  return named.value_or(folder / "Downloads");
}

std::filesystem::path runtime(const Environment& environment) {
  if (auto value = absolute(environment, "XDG_RUNTIME_DIR")) {
    return *value;
  }
  return std::filesystem::path("/run/user") / std::to_string(getuid());
}

void ensurePrivate(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (std::filesystem::is_directory(folder, ignored)) {
    return;
  }
  // A failure here is left for mkdir to report, as it cannot succeed without the parent.
  std::filesystem::create_directories(folder.parent_path(), ignored);
  // EEXIST is accepted because another process may create the folder after the check above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw FileError("write", folder, errno);
  }
}

}  // namespace vellacort::platform::UserDirs
