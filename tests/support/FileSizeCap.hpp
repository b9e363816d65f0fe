#pragma once
// FileSizeCap makes every write beyond `bytes` fail with EFBIG (rather than
// stop the process) for one scope: a disk that fills up mid-write, for the
// tests of the logs' appends. The cap is the process's, so a test holds it
// only while it alone writes.
#include <signal.h>
#include <sys/resource.h>

namespace vellacort::testing {

class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = saved_;
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

}  // namespace vellacort::testing
