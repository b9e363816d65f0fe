#include "platform/FolderSteps.hpp"

#include <cerrno>
#include <utility>

namespace vellacort::platform {
namespace {

thread_local FolderSteps* innermostListener = nullptr;

}  // namespace

FolderSteps::FolderSteps(std::function<void()> heard) : heard_(std::move(heard)), outer_(innermostListener) {
  innermostListener = this;
}

FolderSteps::~FolderSteps() { innermostListener = outer_; }

void FolderSteps::step() {
  // A step is told between a call and the look at its errno.
  const int error = errno;
  for (const FolderSteps* at = innermostListener; at != nullptr; at = at->outer_) {
    if (at->heard_) {
      at->heard_();
    }
  }
  errno = error;
}

}  // namespace vellacort::platform
