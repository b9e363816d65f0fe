#pragma once
// Unanswered is what a front (the agent socket, the phone routes, the MCP
// bridge) tells its peer when an operation failed with an error that is not
// one of the system's own sentences: a library's message, or a path under
// the home, never reaches a peer. The peer is told kSentence, and the
// failure's own text goes to the journal as the event "unanswered" with the
// front's name, for the person who looks into it (the service writes it as
// a refusal, counted, since a stranger's call may be what failed).
//
// Each front decides which error types carry its own sentences and catches
// them first; whatever is left comes here. Errors are told apart by their
// type only, never by their text.
//
// Stateless; callable from any thread.
#include <exception>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/base/Journal.hpp"

namespace vellacort::service::Unanswered {

// kSentence is the whole of what a peer learns of such a failure.
inline constexpr const char* kSentence = "the service failed to answer that";
// kEvent is the journal's event for it.
inline constexpr const char* kEvent = "unanswered";

// fields are the journal line's fields for `failure` under the front named
// `front`: "front", and "why", what() of a standard exception or that it
// was of no known kind.
nlohmann::json fields(std::string_view front, const std::exception_ptr& failure);

// note journals `failure` (what() of a standard exception, or that it was of
// no known kind) under the front named `front` ("socket", "lan", "cloud",
// "mcp"), and gives kSentence. It never throws.
const char* note(Journal& journal, std::string_view front, const std::exception_ptr& failure) noexcept;

}  // namespace vellacort::service::Unanswered
