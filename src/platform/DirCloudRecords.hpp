#pragma once
// DirCloudRecords is what one directory-cloud store object (DirCloudStore)
// knows of one zone's records folder: each entry it has judged, by file
// name, with the stamp (inode, size, times) of the file it judged. A look
// lists the folder and judges again only the entries whose stamp moved,
// each from its outline (DirCloudRecordFile::outline). An entry judged a
// record the store's owner does not want, or given to be set aside, is
// not even stamped again while the listing shows it at the same inode (a
// file put in its place by rename is another inode): a pass over a folder
// it knows costs a listing, and an lstat per record the owner wants. What
// is kept of a usable record is its two numbers and whether the owner
// wants it, never its fields: memory grows with the number of entries (a
// name and a few numbers each), not with their size. An entry that is no
// usable record (not a plain file, too large, not a record of this
// store's, or numbered past DirCloudCounter::kLast, where no writer
// reaches) is left out and given once, for the store to set aside. A
// record numbered past the folder's counter but not past that is a
// writer's all the same: the counter went back (a sync program restored
// an older copy of it), and the look leaves the record out and tells so,
// for the store to count the folder afresh (and to number afresh those
// the count does not take, DirCloudCounter::kMostCounted and up).
// Whether any record is numbered past the counter is asked at every write,
// and answered without listing the folder while the folder's own stamp is
// the one the last look took before it listed: a name added, removed or
// renamed over moves the folder's times, and a file rewritten in place
// moves its own, so the records the last look stamped (those the owner
// wants, and entries left out) are stamped again, and the highest number
// that look met answers the rest. A folder's times are only as fine as the
// clock that stamps them, so a stamp is trusted only when the look began
// well past it (kSettled, or kCoarseSettled where the times come in whole
// milliseconds): a change after such a look always shows.
// Not thread-safe: the store's memory mutex guards it, taken after the
// folder's lock.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/CloudDatabase.hpp"
#include "platform/DirCloudLimits.hpp"

namespace vellacort::platform {

class DirCloudRecords {
 public:
  using Kind = DirCloudSkipped::Kind;
  // Wanted tells from a record's outline whether the store's owner wants
  // it at all; null wants everything.
  using Wanted = std::function<bool(const CloudDatabaseRecord&)>;

  // Stamp tells whether a file is the one judged before: a file replaced
  // by rename is another inode, and one written in place has new times.
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // ns
    std::int64_t changed = 0;   // ns

    static Stamp of(const struct stat& info);
    bool operator==(const Stamp&) const = default;
  };
  // Listed is a usable record of the folder.
  struct Listed {
    std::string file;  // its file name (the hex of its name)
    std::uint64_t seq = 0;
    std::uint64_t created = 0;
    bool wanted = true;  // a look lists only the records the owner wants
    bool fresh = false;  // judged in this look: its file is new or changed since the last
    bool added = false;  // its name was not in the folder at the last look
  };
  // Left is an entry left out and not yet given to be set aside.
  struct Left {
    std::string file;
    Stamp stamp;
    Kind kind = Kind::damaged;
  };
  struct Look {
    std::vector<Listed> records;  // those the owner wants
    std::vector<Left> left;
    std::uint64_t highest = 0;  // the highest number of any usable record, wanted or not
    // past is the highest number past `current` and not past kLast
    // that a usable record carries, wanted or not (0 when none): the
    // counter went back.
    std::uint64_t past = 0;
    // beyond names the files of those records (past `current`, not past kLast).
    std::vector<std::string> beyond;
    // ahead is, for each of beyond, its number and when its content was
    // written (ns): just past the counter and newer than it, a record is a
    // counter on its way, copied after it by a sync program.
    struct Ahead {
      std::uint64_t seq = 0;
      std::int64_t written = 0;
    };
    std::vector<Ahead> ahead;
    // numbers are the numbers past the look's `above` and not past
    // `current` of every usable record, wanted or not, in no order.
    std::vector<std::uint64_t> numbers;
  };

  // kSettled is how long after a folder's last change a look must begin for
  // its stamp to be trusted: local file systems stamp by the kernel's
  // coarse clock, a tick (10 ms at most) behind the time of day.
  // kCoarseSettled is for times in whole milliseconds (file systems that
  // keep whole seconds, or two).
  static constexpr std::int64_t kSettledNs = 20'000'000;
  static constexpr std::int64_t kCoarseSettledNs = 2'000'000'000;
  // kNoNumbers asks a look to gather no numbers.
  static constexpr std::uint64_t kNoNumbers = ~std::uint64_t{0};
  // kWritingNs: a file that is no record yet, written this recently, may
  // be one a sync program is still writing in place, in pieces; it is
  // judged again at each look, and given to be set aside only once its
  // content has been still that long.
  static constexpr std::int64_t kWritingNs = 10'000'000'000;

  // look lists the zone's usable records numbered up to `current` that the
  // owner wants; `nowMillis` is the time of day as it begins. With
  // `everyFile`, every entry is stamped again, those passed over included
  // (for counting the folder afresh, which must not miss a number). The
  // numbers past `above` are gathered too. A record that was no usable
  // record at the last look (half written) counts as added when it is one.
  Look look(const std::filesystem::path& zone, std::uint64_t current, const Wanted& wanted, std::int64_t nowMillis,
            bool everyFile = false, std::uint64_t above = kNoNumbers);
  // past is look(...).past, from what the last look learnt while the
  // folder and the files it stamps are as it left them (a stat of each),
  // else from a look.
  std::uint64_t past(const std::filesystem::path& zone, std::uint64_t current, const Wanted& wanted,
                     std::int64_t nowMillis);
  // setAside renames each entry of `left` that is still the very file
  // judged (a writer may have put a good record in its place) to its name
  // and "~", and gives what it did, each entry once. The caller holds the
  // folder's exclusive lock.
  std::vector<DirCloudSkipped> setAside(const std::filesystem::path& zone, const std::string& zoneName,
                                        const std::vector<Left>& left);

 private:
  struct Summary {
    std::uint64_t seq = 0;
    std::uint64_t created = 0;
    bool wanted = true;
  };
  struct Entry {
    Stamp stamp;
    std::optional<Summary> summary;
    Kind fault = Kind::damaged;  // when there is no summary
    bool given = false;          // given to be set aside
    std::uint64_t seen = 0;      // the look that last listed it

    // quiet tells whether a look may pass the entry over unstamped while
    // it names the same file: a record of no concern within the counter,
    // or an entry already given to be set aside.
    bool quiet(std::uint64_t current) const {
      return given || (summary && !summary->wanted && summary->seq <= current);
    }
  };
  // NameHash lets the listing's names be looked up without a copy.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const;
  };

  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries_;  // by file name
  std::uint64_t generation_ = 0;                                               // counts the looks
  // What the last look knew of the folder as a whole: its stamp before it
  // listed, when settled; the highest number not past kLast of any
  // usable record; and the entries it stamps whatever the counter.
  std::optional<Stamp> folder_;
  std::uint64_t numbered_ = 0;
  std::vector<std::string> stamped_;
};

}  // namespace vellacort::platform
