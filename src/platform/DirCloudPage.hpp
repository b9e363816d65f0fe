#pragma once
// DirCloudPage cuts one page of a zone's change feed for the directory
// cloud (DirCloudStore): from the usable records listed and the deletions
// read, the changes numbered past a change token, in the order of their
// numbers, and where the page ends. A page takes at most `most` changes,
// but never ends at or below the deletion log's horizon, where the token
// it hands out would have expired: it takes every change numbered up to
// the horizon first (a fetch from nothing over a long queue of records
// older than a compacted log). Records are named by their file, never
// held: the store reads each as it reports it. Pure; callable from any
// thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DirCloudDeletions.hpp"
#include "platform/DirCloudRecords.hpp"

namespace vellacort::platform::DirCloudPage {

// Change is the write of the record in `file`, or the deletion of `name`.
struct Change {
  std::uint64_t seq = 0;
  bool isRecord = false;
  std::string file;
  std::string name;
};

struct Page {
  std::vector<Change> changes;
  std::uint64_t next = 0;  // the number of the token to fetch from next
  bool more = false;       // more changes wait past the page
};

// cut gives the page after `after` (0 from nothing) of the records the
// store's owner wants and the deletions numbered up to `current`.
Page cut(std::vector<DirCloudRecords::Listed> records, const std::vector<DirCloudDeletions::Deletion>& deletions,
         std::uint64_t after, std::uint64_t current, std::uint64_t horizon, std::size_t most);

}  // namespace vellacort::platform::DirCloudPage
