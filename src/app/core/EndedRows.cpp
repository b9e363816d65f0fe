/*
 * Keeps a bounded list of rows in one file of the home: read filters what is there, added appends
 * and trims, save writes the whole list back. Nothing is held between calls, so a caller carries
 * the rows from one to the next. Errors of the home come back as an empty list or false, not as
 * exceptions.
 */
#include "app/core/EndedRows.hpp"

#include <optional>
#include <string_view>

#include "app/core/ChildEnding.hpp"
#include "app/core/Reading.hpp"
#include "kit/Text.hpp"
#include "service/base/Home.hpp"

namespace vellacort::app::EndedRows {
namespace {

// isRow: `line` is a row ChildEnding::logRow writes, a date and time
// before the event.
bool isRow(std::string_view line) {
  constexpr std::size_t kStamp = 19;
  const std::string event = std::string(" ") + ChildEnding::kEvent;
  // The size test comes first, as substr throws when it starts past the end. The event must end
  // the line or be followed by a space, so a longer word that begins with it does not match.
  return line.size() >= kStamp + event.size() && line.substr(kStamp, event.size()) == event &&
         (line.size() == kStamp + event.size() || line[kStamp + event.size()] == ' ') &&
         !Reading::of(line).clock.empty();
}

}  // namespace

std::vector<std::string> read(const std::filesystem::path& home) {
  std::vector<std::string> rows;
  if (home.empty()) {
    return rows;
  }
  std::optional<std::string> text;
  try {
    text = service::Home(home).readText(kFile, kMostBytes);
  } catch (const service::HomeError&) {
    return rows;
  }
  if (!text) {
    return rows;
  }
  for (const std::string_view line : kit::Text::split(*text, "\n")) {
    if (isRow(line)) {
      // Going through added trims on the way: of 70 rows in the file, the last 64 come back.
      rows = added(std::move(rows), std::string(line));
    }
  }
  return rows;
}

std::vector<std::string> added(std::vector<std::string> rows, std::string row) {
  rows.push_back(std::move(row));
  if (rows.size() > kMostRows) {
    rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(kMostRows));
  }
  return rows;
}

bool save(const std::filesystem::path& home, const std::vector<std::string>& rows, std::string* why) {
  if (home.empty()) {
    return false;
  }
  std::string text;
  for (const std::string& row : rows) {
    // The newline is what read splits on, so a row must not hold one itself.
    text += row + "\n";
  }
  try {
    service::Home(home).writeAtomically(kFile, text);
    return true;
  } catch (const service::HomeError& error) {
    // Only a failed write fills `why`; an empty home returns false above and leaves it untouched.
    if (why != nullptr) {
      *why = error.why().empty() ? error.what() : error.why();
    }
    return false;
  }
}

}  // namespace vellacort::app::EndedRows
