#pragma once
// HeldWalks keeps open, for one call of a store on one thread, each folder
// below `root` that the call's walks (Files' Beneath) reach, so a call that
// touches twenty files of one zone opens the root and each of the zone's
// folders once, not once a file. On a drive where every look-up crosses
// the network (FUSE with no caching, a slow share) that is most of a
// call's cost. A folder is reached by the same walk as without it (no link
// followed below the root), only once; a move of a folder made through
// Files on this thread (moveUnder) lets every held folder go, so what the
// call does itself is walked afresh, while a folder another program
// renames meanwhile is used as it stood when first reached, as an open
// Beneath already is. The held folders close with the object. Scopes nest:
// an inner one over the same root adds nothing; one over another root
// holds that root's walks. Made, used and destroyed on one thread.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/Files.hpp"

namespace vellacort::platform {

class HeldWalks {
 public:
  explicit HeldWalks(std::filesystem::path root);
  ~HeldWalks();
  HeldWalks(const HeldWalks&) = delete;
  HeldWalks& operator=(const HeldWalks&) = delete;

  // Walk opens the folder `relative` below the open folder `at` as Beneath
  // walks (no link followed): its descriptor, or -1 with errno set.
  using Walk = std::function<int(int at, const std::filesystem::path& relative)>;

  // reach gives a new descriptor of the folder `between` below `root` (the
  // root itself when empty), from what this thread's scope over `root`
  // holds, walking with `walk` only what it does not hold yet: -1 with
  // errno set when the walk fails, and nothing when no scope of this
  // thread holds `root` (the caller walks on its own).
  static std::optional<int> reach(const std::filesystem::path& root, const std::filesystem::path& between,
                                  const Walk& walk);
  // forget lets go of every folder this thread's scopes hold.
  static void forget();

  // unmoved tells whether each folder this scope holds still stands where
  // it was reached (the root at its path, each other folder at its place
  // below the root): false once one was moved or replaced meanwhile, when
  // what the call wrote through it is no longer in the folder. A look
  // each, at what is already held.
  bool unmoved() const;

 private:
  std::filesystem::path root_;
  std::map<std::string, Fd> folders_;  // by their path below the root, "" the root
  HeldWalks* outer_;
  bool adds_;  // false for a scope inside one over the same root
};

}  // namespace vellacort::platform
