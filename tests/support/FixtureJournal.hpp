#pragma once
// fixtureJournal is the fixture journal tests/fixtures/journal/activity.log,
// one line of the service's journal a string, without line feeds: every
// event the app's reader puts in words, each wording's fallbacks, and lines
// of other shapes. The reader's tests and the activity log's share it.
#include <fstream>
#include <string>
#include <vector>

#include "support/TestPaths.hpp"

namespace vellacort::testing {

inline std::vector<std::string> fixtureJournal() {
  std::ifstream in(fixturesDir() + "/journal/activity.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace vellacort::testing
