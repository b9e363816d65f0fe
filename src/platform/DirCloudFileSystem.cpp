#include "platform/DirCloudFileSystem.hpp"

#include <cerrno>
#include <system_error>

namespace vellacort::platform::DirCloudFileSystem {

std::string whyNotWatched(int error) {
  if (error == EMFILE || error == ENOSPC || error == ENFILE) {
    return "the system's inotify watches are used up (" + std::generic_category().message(error) + ")";
  }
  return "inotify could not watch it (" + std::generic_category().message(error) + ")";
}

}  // namespace vellacort::platform::DirCloudFileSystem
