// Feeds arbitrary bytes, as the text of the approval-latency log, to its
// line reader and its figures. Whatever reads as a row must write back as
// a line that reads as the very same row; the figures of the rows read
// must be ordered (median at most the 95th percentile), machinery is the
// whole latency when the screen time is unknown and never negative when it
// is known; and a phone's "source" word is either refused or a word that
// cannot break a line of the log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Check.hpp"
#include "service/core/Chain.hpp"

using vellacort::fuzz::check;
using vellacort::service::Chain;
using vellacort::service::ChainRow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<ChainRow> rows;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const auto row = Chain::parse(line);
    if (!row) {
      continue;
    }
    std::string written = Chain::line(*row);
    check(!written.empty() && written.back() == '\n');
    written.pop_back();
    check(Chain::parse(written) == row);
    check(row->onScreenMS < 0 ? row->machineryMS() == row->raisedToSeenMS : row->machineryMS() >= 0);
    rows.push_back(*row);
  }

  if (auto summary = Chain::summarise(rows)) {
    check(summary->count == static_cast<std::int64_t>(rows.size()));
    check(summary->p50 <= summary->p95);
    check(summary->machineryP50 <= summary->machineryP95);
  } else {
    check(rows.empty());
  }

  const std::string word = Chain::word(nlohmann::json(std::string(text.substr(0, 256))));
  check(word == "-" || (word == text.substr(0, 256) && word.find_first_of(" \n\r") == std::string::npos));
  return 0;
}
