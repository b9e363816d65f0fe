#pragma once
// ChildEnding words how the service the app ran as its child ended: the
// sentence the app shows, and the row it adds to the activity log, since a
// service that was killed writes nothing more in its own journal. Both carry
// the last line the service wrote on its standard error, cleaned to be shown:
// cut short, control characters blanked, runs of blanks made one space,
// ill-formed UTF-8 replaced. The
// service never writes a secret there.
// Pure; callable from any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Processes.hpp"

namespace vellacort::app::ChildEnding {

// kEvent is the log row's event.
inline constexpr const char* kEvent = "service-ended";
// kLastLineCharacters bounds the last line shown.
inline constexpr std::size_t kLastLineCharacters = 240;

// lastLine is the last line of `errors` that holds more than blanks, fit
// to show, without the service's own "vellacort-service: " before it;
// empty when there is none.
std::string lastLine(std::string_view errors);

// sentence is what the app shows: "The service ended with exit status 1. It
// last said: …".
std::string sentence(const platform::Ending& ending);

// logRow is the log row for it, at `seconds` since the epoch:
// "yyyy-MM-dd HH:mm:ss service-ended status=1 said=…" (or signal=KILL), the
// last line last since it alone may hold spaces.
std::string logRow(const platform::Ending& ending, std::int64_t seconds);

// plain is a log row's sentence from its fields: the exit status or the
// signal's name as the row gives them, and what it said (may be empty).
std::string plain(std::string_view status, std::string_view signal, std::string_view said);

}  // namespace vellacort::app::ChildEnding
