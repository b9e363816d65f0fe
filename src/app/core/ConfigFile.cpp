#include "app/core/ConfigFile.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "app/core/WiringError.hpp"
#include "kit/Utf8.hpp"
#include "platform/Files.hpp"

namespace vellacort::app::ConfigFile {

namespace {

constexpr const char* kTwoNames =
    "that file has another name (a hard link), which writing it anew would part from it, so nothing was written to "
    "it";

WiringError unreadable(const std::string& reason) { return WiringError("that file could not be read: " + reason); }

WiringError unreadable(int error) { return unreadable(std::strerror(error)); }

// backUp keeps the file as it was before the app first changed it. It is
// a courtesy: when it cannot be made the edit goes on without it.
void backUp(const std::filesystem::path& target, unsigned mode) {
  std::filesystem::path backup = target;
  backup += ".vellacort.bak";
  struct stat info {};
  if (::lstat(backup.c_str(), &info) == 0 || errno != ENOENT) {
    return;
  }
  try {
    if (const auto old = platform::Files::readText(target)) {
      platform::Files::writeAtomically(backup, *old, {}, mode);
    }
  } catch (const platform::FileError&) {
  }
}

// written gives the file that replacing `target` must write: the file a
// symbolic link there points to (so the link stays), else `target`.
std::filesystem::path written(const std::filesystem::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    return target;
  }
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr), &std::free);
  if (real == nullptr) {
    const int error = errno;
    std::error_code failed;
    const std::filesystem::path pointsTo = std::filesystem::read_symlink(target, failed);
    if (error == ENOENT && !failed) {
      throw WiringError("that file is a link to " + pointsTo.string() +
                        ", which is not there, so nothing was written to it");
    }
    throw WiringError(platform::FileError("write", target, error).what());
  }
  return real.get();
}

}  // namespace

std::optional<std::string> read(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw unreadable(errno);
  }
  if (S_ISDIR(info.st_mode)) {
    throw unreadable(EISDIR);
  }
  // A fifo or device in the file's place would never end, or never answer.
  if (!S_ISREG(info.st_mode)) {
    throw unreadable(EINVAL);
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxBytes) {
    throw unreadable(EFBIG);
  }
  try {
    return platform::Files::readText(path);
  } catch (const platform::FileError& e) {
    throw unreadable(e.error());
  }
}

std::optional<std::string> readText(const std::filesystem::path& path) {
  auto text = read(path);
  if (text && !kit::Utf8::isWellFormed(*text)) {
    throw unreadable("it is not UTF-8 text");
  }
  return text;
}

void replace(const std::filesystem::path& target, std::string_view bytes, long pid) {
  const std::filesystem::path folder = target.parent_path();
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    throw WiringError(platform::FileError("write", folder, made.value()).what());
  }
  const std::filesystem::path file = written(target);
  struct stat info {};
  unsigned mode = 0600;
  if (::stat(file.c_str(), &info) == 0) {
    // A new file renamed over one name would part it from the others, and
    // writing in place could leave it half-written for the agent to read.
    if (info.st_nlink > 1) {
      throw WiringError(kTwoNames);
    }
    mode = info.st_mode & 0777;
    backUp(target, mode);
  }
  const std::filesystem::path temporary =
      file.parent_path() / ("." + file.filename().string() + ".vellacort." + std::to_string(pid));
  try {
    platform::Files::writeAtomically(file, bytes, temporary, mode);
  } catch (const platform::FileError& e) {
    throw WiringError(e.what());
  }
}

}  // namespace vellacort::app::ConfigFile
