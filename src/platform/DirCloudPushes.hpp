#pragma once
// DirCloudPushes delivers the cloud's pushes on Linux: it watches a
// DirCloudStore's directory with inotify and, whenever another writer has
// created (or, for subscriptions that ask for it, replaced) a record that a
// saved subscription fires for, calls its listener with that push. The
// service turns each push into an early wake-up of its cloud loop, as a
// phone simulator does of its own.
//
// Writes of the database object's own origin (by default this process) push
// nothing, as a device gets no push for its own change. Pushes come in the
// order of the writes, each once; writes made before the watch began push
// nothing.
//
// A subscription gone from the folder pushes nothing until its owner saves
// it again, so the watch also tells an optional second listener (`touched`)
// whenever the subscriptions' file is removed, moved away, moved in or
// written (its own saves included, which move one in), when the watch
// lost events, and when a watch of the folder is made again: its owner then
// looks at once whether its own subscriptions are still saved, rather than
// at its next look.
//
// The watch is of the folder at its path, not of whatever folder it once
// named: a folder moved away, deleted, replaced by a copy (a restore, a
// sync program's re-sync), on a drive unmounted and mounted again, or
// whose watch the system dropped, is watched again at its path as soon as
// a folder stands there. The inotify events say most of that at once; for
// what they do not say (a bind mount taken away while its file system
// stays mounted elsewhere), the thread checks every kLookEvery, and its
// owner may ask at once (checkFolder), whether the folder's identity
// (DirCloudFolder) is still the watched one. A watch that cannot be made
// or would not hear (the folder not there, inotify's instances or
// watches used up, a network or FUSE file system: DirCloudFileSystem) is
// tried again every kLookEvery, and meanwhile the folder is looked at
// that often, and no more often whatever wakes the thread, so writes are
// found, not heard, within kLookEvery. Each look is the drive's time: it
// is a stat of the folder, a statfs and a stat of the counter, which every
// write replaces; only when the counter moved, the last look missed a
// number, or kWholeLookEvery has passed, is the folder looked at whole
// (the counter, the subscriptions and a listing of each watched zone). Each change
// of whether writes are heard is told to an optional third listener
// (`hearing`), with why not, the first time in the constructor.

//
// A sync program may copy the counter before the records it counts, or
// write a record in pieces: the records folders of the zones a
// subscription watches are watched too (for files written or moved in, a
// link at their place never followed), and a counter moved whose numbers
// are not all found in the folder yet has it looked at again 0.5, 1 and 2
// seconds after (kLookAgain), so the records that land then push at once.
//
// Given the folder's DirCloudDeadline, every look at the folder (the
// store's, and each stat, statfs and watch made of a path in it) runs
// under it, giving way to the road's looks (DirCloudDeadline::Turn), so the thread is never held by a folder that hangs
// longer than the deadline's patience, nor past its kStopPatience once its owner hurries it: a look that does not
// answer counts as a folder not there for now, which the road's own looks say, and a check that does not answer as no
// change.
//
// The listeners run on the watcher's own thread ("vc.cloudpush"), one call
// at a time (`hearing`'s first call runs in the constructor); whatever they
// throw is dropped. Destroying the object stops the thread and waits for
// it, so no listener is called afterwards.
#include <sys/stat.h>
#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/CloudDatabase.hpp"
#include "platform/DirCloudDeadline.hpp"
#include "platform/DirCloudFolder.hpp"
#include "platform/DirCloudRecords.hpp"
#include "platform/DirCloudStore.hpp"

namespace vellacort::platform {

class DirCloudPushes {
 public:
  // Hearing is whether writes to the folder are heard; when not, `why`
  // says why in a sentence, and `there` whether the folder is there.
  struct Hearing {
    bool heard = false;
    bool there = true;
    std::string why;

    bool operator==(const Hearing&) const = default;
  };
  using Listener = std::function<void(const CloudPush&)>;
  using Touched = std::function<void()>;
  using Heard = std::function<void(const Hearing&)>;

  // kLookEvery: without a watch, the watch is tried again and the folder
  // looked at this often; with one, the folder's identity is checked as
  // often. Far below the phone's wait for an answer.
  static constexpr std::chrono::milliseconds kLookEvery{2000};
  // kWholeLookEvery: how often an unheard folder whose counter has not
  // moved is looked at whole all the same (a counter put back with the
  // same stamp by a sync program); between, its look is a stat.
  static constexpr std::chrono::milliseconds kWholeLookEvery{10000};
  // kLookAgain: when each look again comes, after a look that did not
  // find every number the counter handed out.
  static constexpr std::chrono::milliseconds kLookAgain[] = {
      std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};

  // DirCloudPushes tries the watch, tells `hearing` how that went, and
  // starts the thread; it throws CloudDatabaseError only when the thread
  // cannot be made to run. A folder missing is never made here.
  // It looks through a store of its own (database.apart()), whose memory
  // of the records no other call moves on: a counter counted afresh below
  // the watch's cursor is told by the records' files new since its last
  // look, which then push at once.
  DirCloudPushes(const DirCloudStore& database, Listener listener, Touched touched = {}, Heard hearing = {},
                 std::shared_ptr<DirCloudDeadline> deadline = nullptr);
  ~DirCloudPushes();
  DirCloudPushes(const DirCloudPushes&) = delete;
  DirCloudPushes& operator=(const DirCloudPushes&) = delete;

  // checkFolder looks, on the caller's thread (one stat), whether the
  // folder at the path is still the one watched; when it is not, the
  // watch's thread makes the watch again at once. Any thread may call it.
  void checkFolder();

 private:
  void run();
  // deliver looks at the folder and hands the pushes found to the
  // listener; the first look at a folder there only learns where it
  // stands. When a number the counter handed out was not found, the looks
  // again begin, unless this is one of them (`again`).
  void deliver(bool again = false);
  // watch makes the watch when there is none; it gives whether one was made.
  // What it could not do is told at once; that the folder is heard is told
  // by heardIfWatched, once deliver has taken where the folder stands, so
  // nobody told writes before the cursor is taken and has the write passed
  // over as one made before the watch.
  bool watch();
  void heardIfWatched();
  // unwatch drops the watch (`dropped`: the system dropped it already).
  void unwatch(bool dropped);
  // sameFolder tells whether the watched folder still stands at the path.
  bool sameFolder() const;
  // watchedAs keeps the identity of the folder watched, or none.
  void watchedAs(std::optional<DirCloudFolder::Identity> identity);
  // follow watches each of `folders` not watched yet, and lets go of the
  // watches of records folders no longer among them.
  void follow(const std::vector<std::filesystem::path>& folders);
  void tell(const Hearing& hearing);
  void touch();
  // look runs `look` under the deadline, when there is one.
  template <class Look>
  auto look(Look look) const -> std::invoke_result_t<Look&>;
  // Looked is what a stat of a path gave.
  struct Looked {
    int result = -1;
    int error = 0;
    struct stat info {};
  };
  // statOf stats `path` (lstat when `link`) under the deadline.
  Looked statOf(const std::filesystem::path& path, bool link = false) const;
  // watchOf adds an inotify watch of `path` under the deadline: the watch,
  // or -1 and errno's value.
  std::pair<int, int> watchOf(const std::filesystem::path& path, std::uint32_t mask) const;

  const DirCloudStore database_;
  const Listener listener_;
  const Touched touched_;
  const Heard heard_;
  const std::shared_ptr<DirCloudDeadline> deadline_;
  int stopFd_ = -1;                                   // eventfd that ends the thread
  int checkFd_ = -1;                                  // eventfd that has the thread check the folder at once
  mutable std::mutex identityMutex_;                  // guards identity_
  std::optional<DirCloudFolder::Identity> identity_;  // the watched folder's device and inode, when watched
  // Only the thread touches what follows once it runs.
  int watchFd_ = -1;  // the inotify instance, when one could be made
  int watched_ = -1;  // the watch of the folder, when there is one (identity_ says of which)
  // The watches of records folders, by folder, with the identity of the
  // folder each is on.
  struct RecordsWatch {
    int watch = -1;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::map<std::filesystem::path, RecordsWatch> records_;
  std::optional<Hearing> told_;
  std::optional<std::uint64_t> cursor_;                // the last sequence number looked at, once the folder was there
  std::size_t againTaken_ = 0;                         // the looks again taken; all of kLookAgain: none due
  std::chrono::steady_clock::time_point againFrom_{};  // the look that missed a number
  std::chrono::steady_clock::time_point againAt_{};    // when the next look again is due
  // Stamp is what a stat of the counter gives that any write changes:
  // every write renames a new counter into place.
  using Stamp = DirCloudRecords::Stamp;
  // counterStamp stats the counter under the deadline, or gives nothing.
  std::optional<Stamp> counterStamp() const;
  std::optional<Stamp> stampLooked_;  // the counter as it stood at the last whole look of an unheard folder
  bool missed_ = false;               // that look missed a number the counter handed out
  std::thread thread_;
};

}  // namespace vellacort::platform
