/*
 * Puts verdicts and results into words: one table of names serves toString and parseVerdict in
 * both directions, and both line methods end in stateLine, except that an approved Sent words its
 * own success.
 */
#include "service/client/Gate.hpp"

#include <array>

#include "kit/Text.hpp"

namespace vellacort::service {

namespace {

constexpr std::array<std::pair<Verdict, std::string_view>, 5> kNames = {{
    {Verdict::approved, "approved"},
    {Verdict::denied, "denied"},
    {Verdict::expired, "expired"},
    {Verdict::cancelled, "cancelled"},
    {Verdict::failed, "failed"},
}};

}  // namespace

// A request refused before it was raised has no id, and its line goes from
// the state straight to the reason.
std::string stateLine(Verdict state, const std::string& requestID, const std::string& why) {
  std::string line(toString(state));
  // Blanks alone count as no id, so no stray space is left: denied with id "r7" and why " " gives
  // "denied r7".
  if (const std::string_view id = kit::Text::trimBlanks(requestID); !id.empty()) {
    line += " ";
    line += id;
  }
  if (const std::string_view reason = kit::Text::trimBlanks(why); !reason.empty()) {
    line += " — ";
    line += reason;
  }
  return line;
}

Gate::~Gate() = default;

std::string_view toString(Verdict verdict) {
  for (const auto& [value, name] : kNames) {
    if (value == verdict) {
      return name;
    }
  }
  // Reached only by a value without a row in kNames; a verdict added to the enum alone would read
  // as "failed" here and never be parsed.
  return "failed";
}

std::optional<Verdict> parseVerdict(std::string_view text) {
  for (const auto& [value, name] : kNames) {
    if (name == text) {
      return value;
    }
  }
  return std::nullopt;
}

std::string Answer::line() const { return stateLine(state, requestID, why); }

std::string Sent::line() const {
  // Approval is worded by the upstream's status, even an error such as 500, and leaves `why` out.
  if (state == Verdict::approved) {
    std::string line = "sent " + requestID + " — upstream " + std::to_string(status);
    if (truncated) {
      line += " (truncated)";
    }
    return line;
  }
  return stateLine(state, requestID, why);
}

}  // namespace vellacort::service
