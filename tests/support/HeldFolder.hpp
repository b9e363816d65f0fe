#pragma once
// HeldFolder makes a folder hang as a network drive whose server is gone
// does (sshfs, a network FUSE program): a FUSE file system mounted over it
// whose server (a thread of this object) answers the kernel's greeting,
// then reads every request and answers none. A request the server has
// read is waited for by the kernel without interruption: the thread that
// made it can be ended by no signal, SIGKILL included, and its process
// stays (a zombie leader) until the request is answered. StalledFolder's
// server reads nothing, and a request never read is dropped when its
// process dies; this one is what holds a process.
//
// Mounting needs the right to mount (root) and /dev/fuse; `reason` says
// why the folder could not be held. Letting go (`release`, or the
// destructor) answers every request held with an error, takes the mount
// away and ends the connection, so every process held in it can end and
// the test's temporary folder can be removed: a test lets go before it
// waits on a process held there.
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellacort::testing {

class HeldFolder {
 public:
  explicit HeldFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (device_ < 0) {
      reason_ = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
      return;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    const std::string options = "fd=" + std::to_string(device_) +
                                ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                                ",group_id=" + std::to_string(::getgid());
    if (wake_ < 0 ||
        ::mount("vellacort-held", folder_.c_str(), "fuse.vellacort-held", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      reason_ = std::string("a FUSE folder cannot be mounted here: ") + std::strerror(errno);
      closeAll();
      return;
    }
    server_ = std::thread([this] { serve(); });
  }
  ~HeldFolder() { release(); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // held: the folder hangs now; else `reason` says why it could not.
  bool held() const { return device_ >= 0; }
  const std::string& reason() const { return reason_; }
  // taken is how many requests the server has read and holds unanswered.
  std::size_t taken() const { return taken_.load(); }

  // release answers every request held (EIO), takes the mount away
  // (lazily) and ends the connection.
  void release() {
    if (device_ < 0) {
      return;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    server_.join();
    {
      const std::lock_guard lock(mutex_);
      for (const std::uint64_t unique : pending_) {
        answer(unique, -EIO);
      }
      pending_.clear();
    }
    ::umount2(folder_.c_str(), MNT_DETACH);
    closeAll();
  }

 private:
  // serve answers the greeting and holds every request that wants an
  // answer, until woken to end.
  void serve() {
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
      pollfd ready[2] = {{device_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) {
        return;
      }
      if (ready[1].revents != 0) {
        return;
      }
      const ssize_t n = ::read(device_, buffer.data(), buffer.size());
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == ENOENT)) {
          continue;
        }
        return;  // the connection ended
      }
      fuse_in_header in{};
      std::memcpy(&in, buffer.data(), sizeof in);
      if (in.opcode == FUSE_INIT) {
        greet(in.unique);
        continue;
      }
      if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET || in.opcode == FUSE_INTERRUPT) {
        continue;  // wants no answer
      }
      const std::lock_guard lock(mutex_);
      pending_.push_back(in.unique);
      taken_.store(pending_.size());
    }
  }

  void greet(std::uint64_t unique) {
    struct {
      fuse_out_header header;
      fuse_init_out init;
    } out{};
    out.header.len = sizeof out;
    out.header.unique = unique;
    out.init.major = FUSE_KERNEL_VERSION;
    out.init.minor = FUSE_KERNEL_MINOR_VERSION;
    out.init.max_write = 4096;
    out.init.max_background = 16;
    out.init.congestion_threshold = 12;
    out.init.time_gran = 1;
    (void)!::write(device_, &out, sizeof out);
  }

  void answer(std::uint64_t unique, int error) {
    fuse_out_header out{};
    out.len = sizeof out;
    out.error = error;
    out.unique = unique;
    (void)!::write(device_, &out, sizeof out);
  }

  void closeAll() {
    if (device_ >= 0) {
      ::close(device_);
      device_ = -1;
    }
    if (wake_ >= 0) {
      ::close(wake_);
      wake_ = -1;
    }
  }

  std::filesystem::path folder_;
  int device_ = -1;
  int wake_ = -1;
  std::string reason_;
  std::thread server_;
  std::mutex mutex_;                    // guards pending_
  std::vector<std::uint64_t> pending_;  // requests read and not answered
  std::atomic<std::size_t> taken_{0};
};

}  // namespace vellacort::testing
