#pragma once
// Journal is the service's append-only event log, "journal.log" in the
// home: one line per noteworthy step (a request raised, approved, spent;
// the service started; a phone paired). The admin op "journal.tail", the
// `journal` command and the app's activity log read it back, and the app
// parses each line, so the line is an interface:
//
//   2025-01-31 14:05:09 raised client=cli credential=github request=r0123456789abcdef
//
// local time, the event name, then key=value per field in ascending key
// order. A value is written as its plain text, newlines turned to spaces,
// cut to its first 120 user-perceived characters; nothing is quoted.
// Values built from peer input must come through here, never be written
// by hand, so every line stays one line.
//
// A line that cannot reach the file (a full disk, the home gone) is lost,
// but counted: health() says since when and why, for the status, until a
// line is written again, and that line is preceded by one that tells how
// many were lost (kLostEvent).
//
// The service's own journal keeps that count across its restarts
// (Losses::kept): in "journal-lost.json" in the home, a record of a fixed
// size made while the disk has room and then written over in place, so a
// full disk, which takes no new file, still takes the count. It is written
// at the first line lost, at most once a minute while lines are lost, when
// the service stops (keepLosses), and back to nothing once the gap is told.
// The next start carries the count and when it began on, so the line that
// tells the gap, and the status meanwhile, count the lines lost before the
// restart too. Other writers (the MCP bridge) count only their own run.
//
// Service owns one for the life of the process; any thread may write.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.hpp"
#include "service/base/Home.hpp"
#include "service/base/LogFile.hpp"

namespace vellacort::service {

class Journal {
 public:
  static constexpr const char* kFileName = "journal.log";
  // A value is cut here so one field cannot flood a line a person reads.
  static constexpr std::size_t kMaxValueCharacters = 120;
  // kNotALogEvent is journaled when something other than a plain file (a
  // link, a folder, a fifo) stood in the journal's place and was set aside.
  static constexpr const char* kNotALogEvent = "log-unreadable";
  // kLostEvent is journaled before the first line written after lines were
  // lost: "lines" (how many), "since" (when the first of them was) and
  // "why" (the system's reason the last of them was lost).
  static constexpr const char* kLostEvent = "journal-lost";
  // kLostFile keeps the count of lines lost across restarts, kLostFileBytes
  // long (JSON padded with spaces), written again at most every
  // kKeepEverySeconds while lines are being lost.
  static constexpr const char* kLostFile = "journal-lost.json";
  static constexpr std::size_t kLostFileBytes = 512;
  static constexpr std::int64_t kKeepEverySeconds = 60;

  // Losses tells whether the count of lines lost lives only as long as this
  // object (counted) or is kept in the home across restarts (kept).
  enum class Losses { counted, kept };

  // Append puts text (whole lines) at the end of the journal's file in
  // `home`; the real one is LogFile::append. Tests give one that fails as
  // a full disk or a removed home does.
  using Append =
      std::function<LogFile::Appended(const Home& home, std::string_view text, const platform::Clock& clock)>;

  // Health is how the journal's writing goes.
  struct Health {
    // Whether the last line reached the file (true before any was tried).
    bool writing = true;
    // When the first line lost since the last one written was lost, in
    // epoch seconds; 0 while writing.
    std::int64_t failingSince = 0;
    // The system's own reason the latest line was lost ("No space left on
    // device"); empty while writing.
    std::string reason;
    // How many lines were lost since the last one written.
    std::uint64_t linesLost = 0;
    // How many of them were lost before this process started.
    std::uint64_t lostBeforeStart = 0;

    // asDictionary is the status's "journal" object: {"writing": true}, or
    // with "failing_since", "reason" and "lines_lost" too while failing,
    // and "lost_before_start" when some were lost before the start.
    nlohmann::json asDictionary() const;
  };

  // Journal touches no file until the first write, unless its losses are
  // kept: it then reads the count an earlier run left (kLostFile), or makes
  // the file while there is room. `clock` must outlive it. `append` is the
  // real file's unless a test gives its own.
  explicit Journal(Home home, const platform::Clock& clock = platform::Clock::system(), Append append = {},
                   Losses losses = Losses::counted);

  // write appends one line for `event` with `fields` (a JSON object; any
  // other value counts as no fields). It never throws: a line that cannot
  // reach the disk is lost, counted in health(), and the caller goes on. A
  // "journal.log" that exists but cannot be opened is left as it is; a link
  // or anything else that is not a plain file in its place is never
  // followed but set aside, and the fresh journal says so.
  void write(std::string_view event, const nlohmann::json& fields = nlohmann::json::object()) noexcept;

  // health is how writing has gone since the last line that was written.
  Health health() const;

  // keepLosses writes the count of lines lost and not yet told to
  // kLostFile now, when losses are kept and there are some; the service
  // calls it as it stops. Never throws.
  void keepLosses() noexcept;

  // tail returns the last `count` non-empty lines, oldest first, without
  // their newlines, read back from the end of the file so that a long
  // journal costs no more than a short one; nothing when the file is
  // absent, unreadable, not a plain file or those lines are not UTF-8, or
  // when `count` is 0 or less.
  std::vector<std::string> tail(std::int64_t count) const;

  // line builds the text of one entry, newline included, at `time`
  // (formatted as "yyyy-MM-dd HH:mm:ss" already).
  static std::string line(std::string_view time, std::string_view event, const nlohmann::json& fields);

  // valueText is one field's value as the line shows it: text unchanged,
  // numbers in decimal, booleans as true or false, newlines as spaces, cut
  // to 120 characters.
  static std::string valueText(const nlohmann::json& value);

  // stamp is the time `seconds` (since the epoch) as a line begins with it:
  // "yyyy-MM-dd HH:mm:ss", in local time.
  static std::string stamp(std::int64_t seconds);

 private:
  // carryLocked takes on the count an earlier run left in kLostFile, and
  // makes the file when it is not there as it should be.
  void carryLocked();
  // keepLocked writes health_'s count to kLostFile at `now` (epoch seconds).
  void keepLocked(std::int64_t now);

  Home home_;
  const platform::Clock* clock_;
  Append append_;
  const bool keeping_;  // the count is kept in kLostFile across restarts
  // Guards the append, so lines from two threads never interleave, and
  // health_ and keptAt_, which only an append (or keepLosses) changes.
  mutable std::mutex mutex_;
  Health health_;
  std::int64_t keptAt_ = 0;  // when kLostFile was last written, epoch seconds
};

}  // namespace vellacort::service
