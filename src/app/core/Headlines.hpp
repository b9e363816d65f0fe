#pragma once
// Headlines are the sentences the app derives from the model's state for
// its views: the home page's headline and detail line, and whether another
// phone may pair and what to say when it may not. The model hands them its
// state on every read, so they change with each refresh and a countdown
// moves with the clock; nothing is kept.
// Pure; callable from any thread.
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "app/core/Listings.hpp"
#include "app/core/Status.hpp"
#include "app/core/Trial.hpp"

namespace vellacort::app::Headlines {

// headline is the home page's first line, by the first rule that holds: the
// service does not answer (`ended`: it is known not to run at all), its
// answer is not one this app reads, no phone is paired, something waits for the phone, or nothing does.
QString headline(const Status& status, const QList<Pending>& pending, const Trial& trial, bool ended = false);

// startOffer is what the home page's button under a service that is not
// running offers: a new home where the old one is gone, a restart of a
// service that is there but silent, another try where the home could not
// be made (its sentence says what to change first), else a start.
QString startOffer(bool homeGone, bool stuck, bool unmade = false);

// detail is the line under it: why nothing can be approved (the last error
// of a service that does not answer), what waits and how long it has left
// at `now` (whole epoch seconds), or what is held.
QString detail(const Status& status, const QList<Pending>& pending, const Trial& trial,
               const std::optional<QString>& lastError, std::int64_t now);

// canPairAnother: fewer phones are paired than the service allows (at
// least one), as an answer read whole says.
bool canPairAnother(const Status& status);

// phoneLimitSentence says why no other phone may pair (an answer not read
// is why, when it is one).
QString phoneLimitSentence(const Status& status);

}  // namespace vellacort::app::Headlines
