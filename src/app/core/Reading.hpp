#pragma once
// Reading turns one line of the service's journal into what the activity
// log shows: the time of day, the line's own words, a plain-English
// sentence, the agent it concerns, and whether it is a house line (the
// service's own doings) rather than something an agent did. The journal
// writes "yyyy-MM-dd HH:mm:ss event key=value ...", values neither quoted nor
// escaped; a line that is not of that shape is shown unchanged. Reading
// never fails: a missing or unreadable field falls back to a wording of its
// own. A plain value, made afresh on every redraw; callable from any thread.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vellacort::app {

struct Reading {
  // clock is the first five characters of the line's time ("HH:mm"), empty
  // for a line that does not parse.
  std::string clock;
  // raw is the line without its date and time, its words joined by single
  // spaces; the whole line for one that does not parse.
  std::string raw;
  // plain is the sentence a person reads; for an event without a sentence
  // of its own, the line's own words from the event on (as `raw`).
  std::string plain;
  // client is the agent's key ("claude"), nothing when the line names none
  // or "-".
  std::optional<std::string> client;
  // house is true unless an agent did what the line tells.
  bool house = true;

  bool operator==(const Reading&) const = default;

  // of reads one journal line, without its line feed.
  static Reading of(std::string_view line);

  // agentVerbs are the events an agent's ask caused; every other event is
  // a house event.
  static const std::set<std::string, std::less<>>& agentVerbs();
};

}  // namespace vellacort::app
