#pragma once
// DirCloudRecords is what one directory-cloud store object (DirCloudStore)
// knows of one zone's records folder: each entry it has judged, by file
// name, with the stamp (inode, size, times) of the file it judged. A look
// lists the folder and judges again only the entries whose stamp moved,
// each from its outline (DirCloudRecordFile::outline), so a pass over a
// folder it knows costs a listing and an lstat per entry. What is kept of
// a usable record is its two numbers and whether the store's owner wants
// it, never its fields: memory grows with the number of entries, not with
// their size. An entry that is no usable record (not a plain file, too
// large, not a record of this store's, or numbered past the folder's
// counter) is left out and given once, for the store to set aside.
// Not thread-safe: the store's memory mutex guards it, taken after the
// folder's lock.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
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
    bool wanted = true;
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
    std::vector<Listed> records;
    std::vector<Left> left;
  };

  // look lists the zone's usable records numbered up to `current`.
  Look look(const std::filesystem::path& zone, std::uint64_t current, const Wanted& wanted);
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
  };

  std::map<std::string, Entry> entries_;  // by file name
};

}  // namespace vellacort::platform
