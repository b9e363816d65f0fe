#pragma once
// DirCloudDeletions is one zone's deletion log in the directory cloud
// (DirCloudStore): "zones/<hex zone>/deleted.log", one line
// "<seq> <hex name>" per deletion after an optional first line
// "<seq> horizon". An object remembers what it has read of the log (its
// inode, how far, the deletions above the horizon) and reads only the
// complete lines appended since; a log replaced or cut shorter is read
// again from its start. The static functions write the log: append a
// deletion, compact it past kDeletionLogBytes to its newest kKeptDeletions
// lines after a horizon line (a change token older than the horizon has
// expired), and mend what someone else planted at it:
//   - an entry that is not a plain file, or one the service may not read,
//     is set aside ("deleted.log~") and a
//     new log started with its horizon at the counter, so older tokens
//     expire once;
//   - a horizon past the counter, which no writer draws, is ignored from
//     the moment it is read and dropped from the log.
// Not thread-safe: the store's memory mutex guards an object; the writers
// run under the folder's exclusive lock.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DirCloudLimits.hpp"

namespace vellacort::platform {

class DirCloudDeletions {
 public:
  struct Deletion {
    std::uint64_t seq = 0;
    std::string name;
  };
  // Fault is what stands in the way of reading the log as it is.
  enum class Fault {
    none,
    notAFile,     // a folder, a link, a fifo, a socket or a device
    pastCounter,  // a horizon past the folder's counter
    unreadable,   // a plain file the service may not read
    wentBack,     // replaced by an older copy of itself: deletions read before are gone from it
  };

  // read brings what is known up to the log's end, with `current` the
  // folder's counter and `epoch` the zone's incarnation. Deletions are
  // kept only above the horizon, whatever the order of the lines; a
  // horizon past `current` is never taken. It gives what the log's
  // writers must mend before it is used. A log of the same incarnation
  // replaced, cut shorter or removed, whose highest number is now below
  // the highest this object read of it, went back (a sync program
  // restored an older copy): its readers would keep the deleted records
  // live. That is told until `wentBackMended`, and a compaction (which
  // keeps the newest deletions) never looks so.
  Fault read(const std::filesystem::path& zone, std::uint64_t current, const std::string& epoch);
  // wentBackMended forgets a log gone back, once the zone was made a new
  // incarnation for it.
  void wentBackMended() { wentBack_ = false; }
  // rewritten forgets what was read of the log, which its store has just
  // rewritten itself (mended, or compacted, which keeps the newest lines
  // and may drop a higher number planted out of order): what it names then
  // is where it stands, never a log gone back.
  void rewritten() {
    const std::string epoch = epoch_;
    *this = {};
    epoch_ = epoch;
  }
  std::uint64_t horizon() const { return horizon_; }
  const std::vector<Deletion>& list() const { return list_; }

  // append logs the deletion of `hex` at `seq`.
  static void append(const std::filesystem::path& zone, std::uint64_t seq, const std::string& hex);
  // compact rewrites a log past kDeletionLogBytes with its newest
  // kKeptDeletions lines, after a horizon line just below the lowest of
  // them; only its end is read. It tells whether it rewrote the log.
  static bool compact(const std::filesystem::path& zone, std::uint64_t current);
  // mend mends the `fault` read() gave: it sets aside a log that is no
  // plain file or may not be read, starting a new one at `current`, or rewrites one that
  // names a horizon past `current` as a compaction would, without it. It
  // gives what it did. Throws the store's own sentence when the entry in
  // the log's place cannot be moved.
  static std::optional<DirCloudRepaired> mend(const std::filesystem::path& root, const std::filesystem::path& zone,
                                              std::uint64_t current, Fault fault);
  // Last is what the log's end says of the numbers the zone's deletions took.
  struct Last {
    std::uint64_t seq = 0;  // the highest number it names (a deletion or its horizon)
    // vouches is true when its last line is a whole deletion or horizon
    // line numbered below `most`: then no deletion of the zone took a
    // number past `seq`. A log missing, empty, torn at its end, ending in
    // anything else, or no plain file does not vouch (and names 0).
    bool vouches = false;
  };
  // last reads the log's end alone; a number at or past `most` is no
  // writer's and is not taken.
  static Last last(const std::filesystem::path& zone, std::uint64_t most);

 private:
  static void parse(std::string_view text, std::uint64_t current, DirCloudDeletions& into);
  static void rewrite(const std::filesystem::path& zone, std::uint64_t current, bool whole);

  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t horizon_ = 0;
  bool pastCounter_ = false;  // a horizon past the counter was read in this log
  std::vector<Deletion> list_;
  std::string epoch_;          // the incarnation whose log this is
  std::uint64_t highest_ = 0;  // the highest number read of this incarnation's log
  bool wentBack_ = false;      // the log went back and that was not mended yet
};

}  // namespace vellacort::platform
