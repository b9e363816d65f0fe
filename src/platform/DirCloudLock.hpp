#pragma once
// DirCloudLock holds the directory cloud's lock for its lifetime: flock() on
// the folder's file "lock", shared while reading and exclusive while
// writing. Each lock opens the file anew, so threads of one process exclude
// each other as processes do. The file is opened read-only (flock needs no
// more), so closing it is no write a watch of the folder hears; it must be
// a plain file, so a fifo planted in its place is not waited on. A held
// lock is tried again every 20 ms on the waits' clock and sleeper, and past
// their patience the lock fails with zoneBusy and DirCloudLimits'
// kLockHeld. Made and dropped by the store's calls, on their own thread.
// A flock belongs to the open file, so a child forked while a lock is held
// holds it too until it execs or exits.
#include <chrono>
#include <filesystem>

#include "platform/Clock.hpp"
#include "platform/Files.hpp"
#include "platform/Sleeper.hpp"

namespace vellacort::platform {

class DirCloudLock {
 public:
  // Waits is how long a lock is waited for, and on which clock.
  struct Waits {
    const Clock& clock;
    Sleeper& sleeper;
    std::chrono::milliseconds patience;
  };

  DirCloudLock(const std::filesystem::path& root, bool exclusive, const Waits& waits);

 private:
  std::filesystem::path path_;
  Fd fd_;
};

}  // namespace vellacort::platform
