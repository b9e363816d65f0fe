#pragma once
// CloudFolders is the home's memory of the cloud folders this service has
// set up ("cloud-folders.json": {"folders": [absolute paths, oldest
// first], "mount_points": [those of them a drive was seen mounted at]},
// the newest kMostKept). The service makes its cloud folder only the first
// time it sets it up: one it has used that is missing is a drive not
// mounted or a folder moved away, and a folder made in its place would
// stand in the drive's mount point, or take the phone's calls where the
// phone never writes. A folder a drive was seen mounted at is there only
// while one is: the bare mount point an unmounted drive leaves is not
// taken for it. A memory that cannot be read is taken as knowing every
// folder, so nothing is made on a doubt; the person makes the folder by
// hand then. A folder set up before that stands there at start holding
// none of the cloud's files is not filled either (mayFill).
//
// Thread-safe: one mutex guards the lists, which are read once and written
// only when they change.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/base/Home.hpp"

namespace vellacort::service {

class CloudFolders {
 public:
  static constexpr const char* kFile = "cloud-folders.json";
  static constexpr std::size_t kMostKept = 16;
  // kMostBytes caps what is read of the file: far more than kMostKept paths.
  static constexpr std::size_t kMostBytes = 256 * 1024;

  // Kept is what the file holds.
  struct Kept {
    std::vector<std::string> folders;
    std::vector<std::string> mountPoints;

    bool operator==(const Kept&) const = default;
  };

  // CloudFolders reads nothing yet. `usedBefore` tells whether the home
  // was used before this run (its owner looks before the run writes
  // anything): without the file, every folder is then taken as set up.
  CloudFolders(Home home, bool usedBefore) : home_(std::move(home)), usedBefore_(usedBefore) {}

  // setUpBefore tells whether `folder` was set up by this home's service
  // before (or whether the memory could not be read, or is missing from a
  // home used before).
  bool setUpBefore(const std::filesystem::path& folder);
  // mountPoint tells whether a drive was seen mounted at `folder`.
  bool mountPoint(const std::filesystem::path& folder);
  // seenMissing tells it that nothing stood at `folder` in this run: a
  // folder standing there afterwards was made since, by the person.
  void seenMissing(const std::filesystem::path& folder);
  // mayFill tells whether `folder`, standing there but holding none of the
  // cloud's files, may be set up: when it was not set up before, or was
  // made (seenMissing) or found holding them (remember) in this run. One
  // set up before and found bare at start may be a drive's mount point
  // with the drive not mounted yet: what is written there would hide the
  // drive when it comes.
  bool mayFill(const std::filesystem::path& folder);
  // remember keeps `folder` as set up, and as a mount point when one is
  // mounted at it (never the other way back), writing the file when that
  // is new to it; a failure to write is kept quiet and tried again at the
  // next call.
  void remember(const std::filesystem::path& folder, bool mountPoint);

  // parse reads the file's text, or gives nothing when it is not the
  // file's form (an object whose "folders" is an array; "mount_points"
  // may be missing; members of either array that are not texts are passed
  // over, and so are mount points that are no folder of it). text writes
  // that form.
  static std::optional<Kept> parse(std::string_view text);
  static std::string text(const Kept& kept);

 private:
  static std::string keyOf(const std::filesystem::path& folder);
  // load reads the file once; the caller holds the mutex.
  void load();

  const Home home_;
  const bool usedBefore_;
  std::mutex mutex_;  // guards the members below
  bool loaded_ = false;
  bool unreadable_ = false;
  bool missing_ = false;  // no file was there when it was read
  Kept kept_;
  std::vector<std::string> fillable_;  // folders mayFill allows for the rest of this run
};

}  // namespace vellacort::service
