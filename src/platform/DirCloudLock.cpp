/*
 * Polls for the folder's flock: the constructor opens the lock file, then tries without blocking
 * until a try succeeds, fails or outlasts the patience.
 */
#include "platform/DirCloudLock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdint>

#include "platform/CloudDatabase.hpp"
#include "platform/DirCloudLayout.hpp"
#include "platform/DirCloudLimits.hpp"

namespace vellacort::platform {

namespace {

// kLockRetry is the pause between two tries of a held lock.
constexpr std::chrono::milliseconds kLockRetry{20};

}  // namespace

DirCloudLock::DirCloudLock(const std::filesystem::path& root, bool exclusive, const Waits& waits)
    : path_(root / DirCloudLayout::kLockFile), fd_(Files::openPlain(Beneath(root, path_), O_RDONLY | O_CREAT, 0600)) {
  if (fd_.get() < 0) {
    DirCloudLayout::failIo("lock", path_, errno);
  }
  const std::int64_t began = waits.clock.steadyMillis();
  while (::flock(fd_.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // An interrupted try is repeated at once, without a pause or a look at the patience.
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      DirCloudLayout::failIo("lock", path_, errno);
    }
    // Checked only after a failed try, so a patience of 0 still gets one; with 50 ms, tries fall
    // near 0, 20, 40 and 60 ms.
    if (waits.clock.steadyMillis() - began >= waits.patience.count()) {
      throw CloudDatabaseError(CloudDatabaseCode::zoneBusy, DirCloudLimits::kLockHeld);
    }
    waits.sleeper.sleep(kLockRetry);
  }
}

}  // namespace vellacort::platform
