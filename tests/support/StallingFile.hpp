#pragma once
// StallingFile puts a file that answers, then stalls, at a path: a FUSE file
// system whose root is that one regular file, served by a thread of this
// object's until `stall`, after which no request is answered, as a network
// or FUSE folder whose server hangs. A program that opened the file before
// the stall then waits in the kernel on whatever it asks of it after, its
// closing included (the kernel waits for the server's word on every close
// of a FUSE file). Mounting needs the right to mount (root); `reason` says
// why the file could not be served. Letting go (`release`, or the
// destructor) takes the mount away and ends the connection, so every wait
// still under way fails at once.
//
// The connection ends only when nothing holds the device open any more, and
// a server thread blocked in a read of it holds it: the thread then waits
// for a request that a lazily unmounted file may never send, while a
// program that asked of the file waits, past every signal, for an answer
// that only the connection's end gives. So the thread never blocks: it
// looks for a request a few times a second and stops when told, before the
// device is closed.
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vellacort::testing {

class StallingFile {
 public:
  // StallingFile makes `file` (when missing) and serves a file there.
  explicit StallingFile(std::filesystem::path file) : file_(std::move(file)) {
    std::ofstream(file_, std::ios::app).close();
    device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device_ < 0) {
      reason_ = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
      return;
    }
    const std::string options = "fd=" + std::to_string(device_) +
                                ",rootmode=100000,user_id=" + std::to_string(::getuid()) +
                                ",group_id=" + std::to_string(::getgid());
    if (::mount("vellacort-stall", file_.c_str(), "fuse.vellacort-stall", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      reason_ = std::string("a FUSE file cannot be mounted here: ") + std::strerror(errno);
      ::close(device_);
      device_ = -1;
      return;
    }
    server_ = std::thread([this, device = device_] { serve(device); });
  }
  ~StallingFile() { release(); }
  StallingFile(const StallingFile&) = delete;
  StallingFile& operator=(const StallingFile&) = delete;

  // served: the file is there and answers until `stall`; else `reason`
  // says why it could not be.
  bool served() const { return device_ >= 0; }
  const std::string& reason() const { return reason_; }

  // stall leaves every request from here on unanswered.
  void stall() { stalled_ = true; }
  // asked is how many requests came after the stall.
  int asked() const { return asked_; }

  void release() {
    if (device_ < 0) {
      return;
    }
    ::umount2(file_.c_str(), MNT_DETACH);
    stopping_ = true;
    if (server_.joinable()) {
      server_.join();
    }
    // Closing the last hold of the device aborts the connection: every
    // request still waiting fails with it.
    ::close(device_);
    device_ = -1;
  }

 private:
  void serve(int device) {
    std::vector<char> buffer(1 << 20);
    while (!stopping_) {
      pollfd ready{device, POLLIN, 0};
      const int polled = ::poll(&ready, 1, 100);
      if (polled == 0 || (polled < 0 && errno == EINTR)) {
        continue;
      }
      if (polled < 0 || (ready.revents & POLLIN) == 0) {
        return;  // the connection ended
      }
      const ssize_t got = ::read(device, buffer.data(), buffer.size());
      if (got < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN)) {
        continue;
      }
      if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
        return;  // the connection ended
      }
      fuse_in_header in{};
      std::memcpy(&in, buffer.data(), sizeof in);
      if (stalled_) {
        ++asked_;
        continue;
      }
      answer(device, in);
    }
  }

  void answer(int device, const fuse_in_header& in) {
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_readahead = 4096;
        out.max_write = 4096;
        out.time_gran = 1;
        out.max_background = 4;
        out.congestion_threshold = 3;
        reply(device, in, 0, &out, sizeof out);
        return;
      }
      case FUSE_GETATTR:
      case FUSE_SETATTR: {
        fuse_attr_out out{};
        out.attr.ino = FUSE_ROOT_ID;
        out.attr.mode = S_IFREG | 0600;
        out.attr.nlink = 1;
        out.attr.uid = ::getuid();
        out.attr.gid = ::getgid();
        out.attr.blksize = 4096;
        reply(device, in, 0, &out, sizeof out);
        return;
      }
      case FUSE_OPEN: {
        fuse_open_out out{};
        out.fh = 1;
        reply(device, in, 0, &out, sizeof out);
        return;
      }
      case FUSE_FLUSH:
      case FUSE_RELEASE:
      case FUSE_FSYNC:
        reply(device, in, 0, nullptr, 0);
        return;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        return;  // these take no answer
      default:
        reply(device, in, -ENOSYS, nullptr, 0);
        return;
    }
  }

  static void reply(int device, const fuse_in_header& in, int error, const void* body, std::size_t size) {
    fuse_out_header out{};
    out.len = static_cast<std::uint32_t>(sizeof out + size);
    out.error = error;
    out.unique = in.unique;
    std::array<char, 4096> whole{};
    std::memcpy(whole.data(), &out, sizeof out);
    if (size > 0) {
      std::memcpy(whole.data() + sizeof out, body, size);
    }
    [[maybe_unused]] const auto written = ::write(device, whole.data(), out.len);
  }

  std::filesystem::path file_;
  int device_ = -1;
  std::string reason_;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> asked_{0};
  std::thread server_;
};

}  // namespace vellacort::testing
