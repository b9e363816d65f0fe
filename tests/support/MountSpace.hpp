#pragma once
// MountSpace gives a test drives it may mount and unmount without touching
// the machine's own mounts: the calling thread (and every process and
// thread it starts from then on) enters a mount namespace of its own, whose
// mounts propagate nowhere. It needs root (CAP_SYS_ADMIN) and mount
// namespaces; `unavailable()` says why a test must skip when they are not
// there. The mounts a test made are taken away (lazily) when it ends, so
// its temporary folder can be removed; the namespace stays with the thread,
// harmless to later tests.
//
// A "drive" is a tmpfs: mounted where the test says, or kept in a holding
// place and bound into a mount point, so that the same drive, with the
// same files, can be taken away and brought back (a bind is the drive as
// seen at its mount point).
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellacort::testing {

class MountSpace {
 public:
  // MountSpace enters a namespace of its own, or leaves `unavailable()` set.
  MountSpace() {
    if (::unshare(CLONE_NEWNS) != 0) {
      why_ =
          std::string("a mount namespace could not be made (root and namespaces are needed): ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("the mounts could not be made private: ") + std::strerror(errno);
    }
  }
  ~MountSpace() {
    for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) {
      ::umount2(mount->c_str(), MNT_DETACH);
    }
  }
  MountSpace(const MountSpace&) = delete;
  MountSpace& operator=(const MountSpace&) = delete;

  // unavailable says why no drive can be mounted here, or nothing.
  const std::optional<std::string>& unavailable() const { return why_; }

  // tmpfs mounts a fresh drive at `at` (made when missing); false on failure.
  bool tmpfs(const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    return track(at, ::mount("drive", at.c_str(), "tmpfs", 0, "mode=0755,size=16m") == 0);
  }
  // bind shows `from` at `at` (made when missing).
  bool bind(const std::filesystem::path& from, const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    return track(at, ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0);
  }
  // detach takes the mount at `at` away lazily, as `umount -l` does.
  bool detach(const std::filesystem::path& at) { return ::umount2(at.c_str(), MNT_DETACH) == 0; }

 private:
  bool track(const std::filesystem::path& at, bool done) {
    if (done) {
      mounts_.push_back(at);
    }
    return done;
  }

  std::optional<std::string> why_;
  std::vector<std::filesystem::path> mounts_;
};

}  // namespace vellacort::testing
