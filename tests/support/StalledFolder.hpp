#pragma once
// StalledFolder makes a folder stall as a network or FUSE folder whose
// server stopped answering does: a FUSE file system mounted over it whose
// server (this object) never reads a request, so every look into the folder
// (a stat of it, an open, a connect to a socket in it) waits in the kernel
// until the folder is let go. What was open in the folder before stays
// usable, as on a real folder whose server hangs. Mounting needs the right
// to mount (root); `reason` says why the folder could not be stalled.
// Letting go (`release`, or the destructor) takes the mount away and ends
// the connection, so every look still waiting fails at once and the test's
// temporary folder can be removed.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace vellacort::testing {

class StalledFolder {
 public:
  explicit StalledFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device_ < 0) {
      reason_ = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
      return;
    }
    const std::string options = "fd=" + std::to_string(device_) +
                                ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                                ",group_id=" + std::to_string(::getgid());
    if (::mount("vellacort-stall", folder_.c_str(), "fuse.vellacort-stall", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
      reason_ = std::string("a FUSE folder cannot be mounted here: ") + std::strerror(errno);
      ::close(device_);
      device_ = -1;
    }
  }
  ~StalledFolder() { release(); }
  StalledFolder(const StalledFolder&) = delete;
  StalledFolder& operator=(const StalledFolder&) = delete;

  // stalled: the folder stalls now; else `reason` says why it could not.
  bool stalled() const { return device_ >= 0; }
  const std::string& reason() const { return reason_; }

  // release takes the mount away (lazily: the looks waiting in it keep it
  // until they fail) and ends the connection, which fails them.
  void release() {
    if (device_ < 0) {
      return;
    }
    ::umount2(folder_.c_str(), MNT_DETACH);
    ::close(device_);
    device_ = -1;
  }

 private:
  std::filesystem::path folder_;
  int device_ = -1;
  std::string reason_;
};

}  // namespace vellacort::testing
