#pragma once
// DirCloudFileSystem says how changes to the cloud folder become known to
// its watch (DirCloudPushes): heard, when inotify watches the folder and
// tells of each write at once, or looked at, every
// DirCloudPushes::kLookEvery, when no watch can be made. Its rule: writes
// are called heard only when a watch stands; whatever keeps one from
// standing is told in words a person reads, so `status` never says the
// changes are heard while they are not.
//
// Pure functions; callable from any thread.
#include <string>

namespace vellacort::platform::DirCloudFileSystem {

// whyNotWatched is why a watch of the folder could not be made, from the
// error inotify gave, in words a person reads.
std::string whyNotWatched(int error);

}  // namespace vellacort::platform::DirCloudFileSystem
