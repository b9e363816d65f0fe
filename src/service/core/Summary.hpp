#pragma once
// Summary is the one line that stands for a request in lists: on the
// phone, in the app and in the agent's reply. It shows the operation, the
// secret the request asks for and the start of the agent's reason, and
// nothing else of the fields, whose full text the phone shows apart.
// Pure; callable from any thread.
#include <string>
#include <string_view>

#include "service/broker/Fields.hpp"

namespace vellacort::service::Summary {

// kReasonCharacters is how much of a reason a one-line summary carries;
// the phone shows the whole reason beside it.
inline constexpr std::size_t kReasonCharacters = 80;

// of is the operation, then "· " and the "credential" field, then "— " and
// the first 80 characters of the "reason" field, joined by single spaces;
// either field is left out unless it is text.
std::string of(std::string_view operation, const Fields& fields);

}  // namespace vellacort::service::Summary
