#include "platform/FolderLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

namespace vellacort::platform {

std::optional<FolderLock> FolderLock::take(const std::filesystem::path& folder, int* failure) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (failure != nullptr) {
      *failure = errno;
    }
    return std::nullopt;
  }
  return FolderLock(std::move(fd));
}

std::optional<pid_t> FolderLock::holder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  // Each line is "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF";
  // a waiter's begins "<n>: -> ". The device is the file system's own,
  // which a folder's stat may not give (a subvolume's), so the inode
  // decides and the device only picks among several.
  std::ifstream listed("/proc/locks");
  std::optional<pid_t> found;
  bool foundOnDevice = false;
  std::size_t read = 0;
  for (std::string line; read < kMostListed && std::getline(listed, line);) {
    read += line.size() + 1;
    char kind[16] = {};
    char mode[16] = {};
    char access[16] = {};
    int pid = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::uintmax_t inode = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %d %x:%x:%ju", kind, mode, access, &pid, &major, &minor,
                    &inode) != 7 ||
        std::string_view(kind) != "FLOCK" || std::string_view(access) != "WRITE" ||
        inode != static_cast<std::uintmax_t>(info.st_ino) || pid <= 0 || pid == ::getpid()) {
      continue;
    }
    const bool onDevice = major == ::major(info.st_dev) && minor == ::minor(info.st_dev);
    if (found && *found != pid) {
      if (onDevice == foundOnDevice) {
        return std::nullopt;  // not one process's to name
      }
      if (!onDevice) {
        continue;
      }
    }
    found = pid;
    foundOnDevice = onDevice;
  }
  return found;
}

}  // namespace vellacort::platform
