// Feeds arbitrary bytes, as one line of the service's journal fetched over
// the socket, to the activity log's reader. Reading never fails; a line that
// is not a journal line comes back whole as its raw and plain text with no
// clock and no agent. A journal line read again with its words joined by
// single spaces (its raw text behind a fresh date and time) reads the same,
// and a log row says the reading's plain or raw text as asked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Check.hpp"
#include "app/core/LogLine.hpp"
#include "app/core/Reading.hpp"

using vellacort::app::LogLine;
using vellacort::app::Reading;
using vellacort::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const Reading reading = Reading::of(line);
  if (reading.clock.empty()) {
    check(reading.raw == line && reading.plain == line && !reading.client && reading.house);
  } else {
    const Reading again = Reading::of("2026-01-01 00:00:00 " + reading.raw);
    check(again.raw == reading.raw && again.plain == reading.plain && again.client == reading.client &&
          again.house == reading.house);
    check(!reading.client || (!reading.client->empty() && *reading.client != "-"));
  }
  const auto plain = LogLine::rows({line}, true);
  const auto raw = LogLine::rows({line}, false);
  check(plain.size() == 1 && raw.size() == 1 && plain[0].said == reading.plain && raw[0].said == reading.raw &&
        plain[0].id == 0 && plain[0].house == reading.house);
  return 0;
}
