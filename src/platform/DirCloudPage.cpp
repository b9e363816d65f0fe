/*
 * Merges records and deletions into one list ordered by number, cuts it by size and horizon, and
 * derives the next token.
 */
#include "platform/DirCloudPage.hpp"

#include <algorithm>
#include <utility>

namespace vellacort::platform::DirCloudPage {

Page cut(std::vector<DirCloudRecords::Listed> records, const std::vector<DirCloudDeletions::Deletion>& deletions,
         std::uint64_t after, std::uint64_t current, std::uint64_t horizon, std::size_t most) {
  Page out;
  for (auto& listed : records) {
    // A number past current is left out, and since the last page's token is current, a later fetch
    // still finds it.
    if (listed.wanted && listed.seq > after && listed.seq <= current) {
      out.changes.push_back({listed.seq, true, std::move(listed.file), {}});
    }
  }
  for (const auto& deletion : deletions) {
    if (deletion.seq > after && deletion.seq <= current) {
      out.changes.push_back({deletion.seq, false, {}, deletion.name});
    }
  }
  std::stable_sort(out.changes.begin(), out.changes.end(),
                   [](const Change& a, const Change& b) { return a.seq < b.seq; });
  std::size_t end = std::min(out.changes.size(), most);
  // With most 2, horizon 5 and changes 3, 4, 5 and 9, end moves from 2 to 3, so next is 5 and more
  // is true.
  while (end < out.changes.size() && out.changes[end].seq <= horizon) {
    ++end;
  }
  out.more = end < out.changes.size();
  out.changes.resize(end);
  // Every change up to the horizon is in the page, so a token at the
  // horizon misses none of them.
  out.next = out.more ? std::max(out.changes.back().seq, horizon) : current;
  return out;
}

}  // namespace vellacort::platform::DirCloudPage
