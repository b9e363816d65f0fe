/*
 * Scopes form a thread-local stack, which reach searches from the innermost outwards for the one
 * that adds folders for the given root. That scope's map keeps descriptors by relative path, and
 * callers get duplicates, so closing theirs leaves it intact. Scopes must end in reverse order of
 * construction, as the destructor just restores the outer pointer.
 */
#include "platform/HeldWalks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/FolderSteps.hpp"

namespace vellacort::platform {
namespace {

namespace fs = std::filesystem;

thread_local HeldWalks* innermostScope = nullptr;

}  // namespace

HeldWalks::HeldWalks(fs::path root) : root_(std::move(root)), outer_(innermostScope), adds_(true) {
  for (const HeldWalks* at = outer_; at != nullptr; at = at->outer_) {
    if (at->adds_ && at->root_ == root_) {
      adds_ = false;
      break;
    }
  }
  innermostScope = this;
}

HeldWalks::~HeldWalks() { innermostScope = outer_; }

std::optional<int> HeldWalks::reach(const fs::path& root, const fs::path& between, const Walk& walk) {
  HeldWalks* scope = innermostScope;
  while (scope != nullptr && !(scope->adds_ && scope->root_ == root)) {
    scope = scope->outer_;
  }
  if (scope == nullptr) {
    return std::nullopt;
  }
  auto& folders = scope->folders_;
  // The root is the person's own and may be reached through a link.
  if (folders.find("") == folders.end()) {
    Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // step keeps errno, so the caller still sees why open failed.
    FolderSteps::step();
    if (top.get() < 0) {
      return -1;
    }
    folders.emplace("", std::move(top));
  }
  // From the deepest folder held on the way, the rest in one walk, which
  // then fails as a walk from the root would.
  fs::path reached;
  int at = folders.at("").get();
  fs::path prefix;
  // With "a" held and between "a/b/c", at ends on a's descriptor and walk gets "b/c"; only "a/b/c"
  // is then added, not "a/b".
  for (auto part = between.begin(); part != between.end(); ++part) {
    prefix /= *part;
    if (const auto held = folders.find(prefix.string()); held != folders.end()) {
      at = held->second.get();
      reached = prefix;
    }
  }
  if (reached != between) {
    Fd opened(walk(at, reached.empty() ? between : between.lexically_relative(reached)));
    FolderSteps::step();
    if (opened.get() < 0) {
      return -1;
    }
    at = opened.get();
    folders.emplace(between.string(), std::move(opened));
  }
  return ::fcntl(at, F_DUPFD_CLOEXEC, 0);
}

bool HeldWalks::unmoved() const {
  const auto top = folders_.find("");
  // True here says only that this scope holds nothing, not that an outer scope's folders stayed
  // put.
  if (!adds_ || top == folders_.end()) {
    return true;
  }
  const auto same = [](const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  };
  for (const auto& [path, fd] : folders_) {
    // The root is looked up with links followed, as reach opened it; a link now in another
    // folder's place has its own inode and counts as moved.
    struct stat held {};
    struct stat there {};
    const int looked = path.empty() ? ::stat(root_.c_str(), &there)
                                    : ::fstatat(top->second.get(), path.c_str(), &there, AT_SYMLINK_NOFOLLOW);
    FolderSteps::step();
    if (looked != 0 || ::fstat(fd.get(), &held) != 0 || !same(held, there)) {
      return false;
    }
  }
  return true;
}

void HeldWalks::forget() {
  // Emptied scopes stay usable: the next reach opens the root again.
  for (HeldWalks* at = innermostScope; at != nullptr; at = at->outer_) {
    at->folders_.clear();
  }
}

}  // namespace vellacort::platform
