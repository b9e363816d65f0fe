#pragma once
// FolderLock holds an exclusive flock() on a folder for its lifetime, and
// finds the process that holds one. The lock is on the folder itself,
// opened read-only: closing a folder asks a network or FUSE server nothing,
// where closing a file waits for its word, so a process ending while the
// folder stalls is never held up by its lock. The descriptor closes on
// exec, so a program the holder runs does not hold the lock too. The
// system keeps the lock whatever the holder's network namespace, and lets
// it go however the holder ends.
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "platform/Files.hpp"

namespace vellacort::platform {

class FolderLock {
 public:
  // kMostListed bounds what is read of the system's list of locks.
  static constexpr std::size_t kMostListed = 4 * 1024 * 1024;

  // take locks `folder` (a link in its place is not followed). Nothing when
  // it cannot: `failure`, when given, is then the errno, EWOULDBLOCK when
  // another open of the folder holds the lock.
  static std::optional<FolderLock> take(const std::filesystem::path& folder, int* failure = nullptr);

  // holder is the process, other than this one, that holds an exclusive
  // flock() on `folder`, as the system lists its locks; nothing when none
  // does, when its id is not seen from here, or when more than one is listed.
  static std::optional<pid_t> holder(const std::filesystem::path& folder);

 private:
  explicit FolderLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace vellacort::platform
