#pragma once
// SpareDescriptor keeps one descriptor open (on /dev/null) so that, when
// the process has run out of descriptors, the one line that says so can
// still be written: `lend` closes the spare for the length of a call that
// opens a file, then takes it back. Best effort: another thread may take
// the freed number first, and the call then fails as it would have.
// One mutex guards the spare; any thread may lend.
#include <functional>
#include <mutex>

namespace vellacort::platform {

class SpareDescriptor {
 public:
  // SpareDescriptor opens the spare; holds none when even that fails.
  SpareDescriptor();
  ~SpareDescriptor();
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  // lend runs `use` with the spare closed, then opens it again.
  void lend(const std::function<void()>& use);
  // held is whether the spare is open now.
  bool held() const;

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace vellacort::platform
