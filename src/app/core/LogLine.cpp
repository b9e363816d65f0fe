/*
 * Turns journal lines into display rows, reading each through Reading and reversing their order.
 */
#include "app/core/LogLine.hpp"

#include "app/core/Reading.hpp"

namespace vellacort::app {

std::vector<LogLine> LogLine::rows(const std::vector<std::string>& journal, bool plainEnglish) {
  std::vector<LogLine> out;
  out.reserve(journal.size());
  // The test comes before the decrement, so three lines give ids 2, 1, 0 and an empty journal
  // gives none.
  for (std::size_t id = journal.size(); id-- > 0;) {
    Reading reading = Reading::of(journal[id]);
    out.push_back(LogLine{.id = id,
                          .clock = std::move(reading.clock),
                          .said = plainEnglish ? std::move(reading.plain) : std::move(reading.raw),
                          .client = std::move(reading.client),
                          .house = reading.house});
  }
  return out;
}

}  // namespace vellacort::app
