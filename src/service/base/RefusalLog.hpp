#pragma once
// RefusalLog journals what someone holding nothing of a phone's can make
// the service refuse (recoveries, boxes that do not open, calls that fail)
// in bounded form: however fast the door answers a stranger, the journal
// grows by a few lines a minute, not by one line a refusal, and the
// person's own lines stay in what the app's log reads.
//
// A refusal is told apart by its event, its source (where it came from: an
// address, or a road that has none) and its kind (why it was refused).
// Within a window of kWindowSeconds:
//   - the first refusal of a kind from a source is a line at once;
//   - the later ones are counted, and when the window ends they make one
//     line: the newest one's fields with "count", how many it stands for;
//   - a source and kind still refused when a window ends goes on being
//     counted in the next without a first line, so a steady flood is one
//     line a window; until it is refused again there, its place goes to a
//     newcomer that finds no other, so a flood that has stopped names
//     nobody in the next window's stead;
//   - each event has lines of its own for at most kMostSources sources and
//     kinds a window; refusals past those make one line when the window
//     ends: "count", and "from" saying how many more addresses they came
//     from ("the addresses above" when none).
// A window ends on an alarm, so its counts are written even when nothing
// else happens; close() writes what is still counted when the service
// stops. Refusals that change what the person must know (a phone's tries
// used up, a lock, a pause) are not for this log: they are journaled each.
//
// Any thread may note. Lock order: the log's mutex, then the alarm's; the
// journal is written outside the log's mutex.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Alarm.hpp"
#include "platform/Clock.hpp"
#include "service/base/Journal.hpp"

namespace vellacort::service {

class RefusalLog {
 public:
  // A minute: the first refusal is seen at once, its count within a minute.
  static constexpr std::int64_t kWindowSeconds = 60;
  // Sources and kinds with lines of their own, per event and window.
  static constexpr std::size_t kMostSources = 16;
  // Further sources told apart in a window's "more addresses" count; past
  // it the count says "at least".
  static constexpr std::size_t kMostCounted = 4096;

  // RefusalLog writes to `journal`. `alarm` ends the windows; nothing means
  // an alarm of its own on a thread ("vc.refusals") reading `clock`, started
  // at the first refusal. `journal`, `clock` and `alarm` must outlive it.
  explicit RefusalLog(Journal& journal, const platform::Clock& clock = platform::Clock::system(),
                      platform::Alarm* alarm = nullptr);
  // The destructor stops the alarm (waiting for a window's end under way);
  // it writes nothing.
  ~RefusalLog();
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // note journals, or counts, the refusal `event` with `fields` (a JSON
  // object) from `source`, of the kind `kind`. Never throws.
  void note(std::string_view event, std::string_view source, std::string_view kind,
            const nlohmann::json& fields) noexcept;

  // close writes every count still held, its window over or not, and
  // forgets every source. Never throws.
  void close() noexcept;

 private:
  using Key = std::pair<std::string, std::string>;      // source, kind
  using Line = std::pair<std::string, nlohmann::json>;  // event, fields

  // Counted is a source and kind with a line of its own in this window.
  struct Counted {
    nlohmann::json newest;    // the fields of the latest refusal counted
    std::uint64_t count = 0;  // refusals since its last line
    bool carried = false;     // kept from the last window, its line written
  };

  // Refusals of one event.
  struct Event {
    std::map<Key, Counted> counted;
    std::set<std::string> moreSources;  // sources past kMostSources, at most kMostCounted
    bool moreThanCounted = false;       // a further source came past kMostCounted
    std::uint64_t moreCount = 0;        // refusals from sources past kMostSources
  };

  // placeLocked gives `key` a place with a line of its own in `refused`:
  // a free one, else one that a source carried from the last window holds
  // without having been refused since. False when there is none.
  static bool placeLocked(Event& refused, Key key, const nlohmann::json& fields);

  // endLocked ends the window when it is due at `now` (always, with
  // `closing`), putting the lines it owes in `due`, and begins the next
  // while sources are still being counted.
  void endLocked(std::int64_t now, bool closing, std::vector<Line>& due);
  void ring() noexcept;
  void write(const std::vector<Line>& lines) noexcept;

  Journal& journal_;
  const platform::Clock& clock_;
  std::unique_ptr<platform::Alarm> ownAlarm_;  // when none was given
  platform::Alarm* alarm_;                     // none once the destructor has stopped it
  std::mutex mutex_;                           // guards events_, windowEnds_ and the arming of alarm_
  std::map<std::string, Event, std::less<>> events_;
  std::int64_t windowEnds_ = 0;  // boot seconds; 0 when no window is open
};

}  // namespace vellacort::service
