#pragma once
// LogLine is one row of the activity log as the views draw it: a journal
// line read by Reading, saying either its plain sentence or its raw words as
// the person chose. Plain values, made afresh from the model's journal on
// every redraw; callable from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vellacort::app {

struct LogLine {
  // id is the line's position in the journal as fetched, oldest 0.
  std::size_t id = 0;
  std::string clock;
  std::string said;
  std::optional<std::string> client;
  bool house = true;

  bool operator==(const LogLine&) const = default;

  // rows reads every line of `journal` (oldest first) into rows, newest
  // first; each says its plain sentence when `plainEnglish` and its raw
  // words otherwise.
  static std::vector<LogLine> rows(const std::vector<std::string>& journal, bool plainEnglish);
};

}  // namespace vellacort::app
