#pragma once
// LogFile appends to and reads back the service's line logs in the home
// ("journal.log", "decided.log", "chain.log"): text files that only ever
// grow by whole lines and are never rewritten. Each log's owner serialises
// its own appends; LogFile only makes each append safe on its own.
//
// A crash can leave a torn last line without its newline. The next append
// first ends that torn line, so a complete line is never glued onto a
// fragment and lost with it; the readers decide what a torn tail means.
// A log whose reader could mistake a fragment for a whole line (a number
// cut short is still a number) ends it with a mark that spoils it.
// Stateless; callable from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/base/Home.hpp"

namespace vellacort::service::LogFile {

// append adds `line` (which ends in "\n") to the file `name` in the home.
// A file that does not exist yet is created with mode 0600; one that
// exists is only ever appended to, never replaced, even when it cannot be
// opened. Returns whether the whole line reached the file; failures are
// for the caller to ignore or not. A torn last line already in the file is
// first ended with `tornEnd`.
bool append(const Home& home, std::string_view name, std::string_view line, std::string_view tornEnd = "\n");

// Text is a log read whole and split at newlines, empty pieces dropped.
struct Text {
  // The lines that end in a newline, in file order, without it.
  std::vector<std::string> lines;
  // What follows the last newline, when anything does: a line that a crash
  // cut short, or one being appended right now.
  std::optional<std::string> torn;
};

// read returns the lines of `name`, or nothing when the file is absent,
// cannot be read, or its complete lines are not valid UTF-8. A torn tail
// that is not valid UTF-8 was cut inside a character; it is dropped, so a
// crash mid-append never makes the lines before it unreadable.
std::optional<Text> read(const Home& home, std::string_view name);

}  // namespace vellacort::service::LogFile
