#pragma once
// Cloud names what the computer and the phone share in the person's private cloud
// database: the container, the one record zone, the one record type, how long
// a record lives by default, the sides a record is addressed to, the kinds of
// record, and how records are named. Both programs use these same values, so
// they are part of the protocol between them: the service's cloud loop
// writes its card, replies, request notices and nudges under these names, and
// the phone reads them back with Cloud::id.
// Pure; callable from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace vellacort::kit::Cloud {

// container is the identifier of the cloud container that the service and
// the phone app share; the configuration's default cloud container.
inline constexpr std::string_view container = "iCloud.app.vellacort";
// zone is the one record zone that holds every record.
inline constexpr std::string_view zone = "vellacort";
// recordType is the record type of every record.
inline constexpr std::string_view recordType = "Envelope";
// retentionMs is a record's default lifetime: six hours in milliseconds.
inline constexpr double retentionMs = 21600000.0;

// Side is whom a record or a push subscription is addressed to.
enum class Side { phone, mac };

// Kind is what a record carries: the computer's signed card, a sealed call from
// the phone, the computer's sealed reply to a call, the notice of a new request,
// a nudge for the phone, or the computer's claim on a call it is about to
// carry out.
//
// A claim ("claim-" and the call id, to the phone, nothing sealed in it) is
// how the two sides agree on a call the phone gave up on. The computer puts
// the claim, then reads the call's record again, and carries the call out
// only when the record is still there. A phone that gives up removes its
// call's record, then reads the claim: with no claim there, the computer
// cannot have carried the call out and never will, since its read comes
// after the removal; with one there, it may have. The computer removes a
// claim with its call once the reply is in the zone, so a phone that finds
// no claim looks for the reply after it. A claim forged by anyone who can
// write to the zone only makes a phone say the call may have been carried
// out.
enum class Kind { card, call, reply, notify, nudge, claim };

// toString gives the word that records carry for a side or a kind, which is
// the case's own name ("phone", "notify").
std::string_view toString(Side side);
std::string_view toString(Kind kind);

// parseSide and parseKind read those words back exactly (case matters), or
// give nothing for any other text, the empty text included.
std::optional<Side> parseSide(std::string_view text);
std::optional<Kind> parseKind(std::string_view text);

// name is the record name for `kind` and `id`: the kind's word, "-", then
// the id, as "card-" followed by the computer's pair value.
std::string name(Kind kind, std::string_view id);

// id undoes the naming of a per-phone record: the service names each copy
// of a notice or a nudge name(kind, id + "-" + 9 characters of the phone's
// key fingerprint). It gives the id in between, or nothing when `name` does
// not start with the kind's word and "-" or has no more than 10 characters
// after it (the id would be empty). Characters are counted as Unicode
// scalars, so a suffix is never cut in the middle of one.
std::optional<std::string> id(std::string_view name, Kind kind);

// requestID is id(name, Kind::notify): the request id inside the name of a
// request notice.
std::optional<std::string> requestID(std::string_view name);

}  // namespace vellacort::kit::Cloud
