#pragma once
// FolderSteps tells a thread's listeners of each step a look at a folder
// makes: each folder a walk opens and each place reached (Files' Beneath).
// On a network drive a look of many steps is slow and alive while its
// steps keep coming, and hung when one never returns: the one worker that
// looks at the cloud folder listens, so its patience counts from the last
// step rather than from the look's start. A listener hears the steps of
// its own thread while it lives; listeners nest, the newest first, and
// each hears every step. Made, used and destroyed on one thread.
#include <functional>

namespace vellacort::platform {

class FolderSteps {
 public:
  // FolderSteps listens with `heard` (which must not walk a folder) until
  // it is destroyed.
  explicit FolderSteps(std::function<void()> heard);
  ~FolderSteps();
  FolderSteps(const FolderSteps&) = delete;
  FolderSteps& operator=(const FolderSteps&) = delete;

  // step tells this thread's listeners of one step.
  static void step();

 private:
  std::function<void()> heard_;
  FolderSteps* outer_;
};

}  // namespace vellacort::platform
