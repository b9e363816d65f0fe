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
// cut short is still a number) ends it with a mark that spoils it. An
// append that fails part way (a full disk) takes its bytes back, so only a
// crash ever leaves a fragment.
//
// A log is a plain file of its own. A link planted in its place is never
// followed, for reading or writing: the next append moves whatever stands
// there (a link, a folder, a fifo) aside to "<name>.bad-<time>" and starts
// the log afresh, and the readers take it for a log they cannot read.
// Stateless; callable from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.hpp"
#include "platform/Files.hpp"
#include "service/base/Home.hpp"

namespace vellacort::service::LogFile {

// Appended is how an append went; it tests true when the line was written.
struct Appended {
  // Whether the whole line reached the file.
  bool written = false;
  // The system's errno of the step that failed, when the line was not
  // written (ENOSPC on a full disk, ENOENT with the home gone).
  int error = 0;
  // The name that what stood in the log's place, not a plain file, was
  // moved to before the log was started afresh; nothing when it was a log.
  std::optional<std::string> setAside;

  explicit operator bool() const { return written; }
};

// append adds `line` (which ends in "\n") to the file `name` in the home.
// A file that does not exist yet is created with mode 0600; one that is a
// plain file is only ever appended to, never replaced, even when it cannot
// be opened. Anything else in its place is first set aside at `clock`'s
// time. Failures are for the caller to ignore or not. A torn last line
// already in the file is first ended with `tornEnd`.
Appended append(const Home& home, std::string_view name, std::string_view line, std::string_view tornEnd = "\n",
                const platform::Clock& clock = platform::Clock::system());

// Text is a log read whole and split at newlines, empty pieces dropped.
struct Text {
  // The lines that end in a newline, in file order, without it.
  std::vector<std::string> lines;
  // What follows the last newline, when anything does: a line that a crash
  // cut short, or one being appended right now.
  std::optional<std::string> torn;
};

// read returns the lines of `name`, or nothing when the file is absent,
// cannot be read, is not a plain file, or its complete lines are not valid
// UTF-8. A torn tail that is not valid UTF-8 was cut inside a character;
// it is dropped, so a crash mid-append never makes the lines before it
// unreadable.
std::optional<Text> read(const Home& home, std::string_view name);

// tail returns the last `count` non-empty lines of `name`, oldest first,
// without their newlines, a torn tail that is valid UTF-8 counted as the
// newest; read back from the file's end within `reach`, so its cost does
// not grow with the log. Nothing when the file is absent, cannot be read,
// is not a plain file, or a line it would give is not valid UTF-8.
std::optional<std::vector<std::string>> tail(const Home& home, std::string_view name, std::size_t count,
                                             const platform::TailReach& reach = {});

}  // namespace vellacort::service::LogFile
