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

// stateLine is the shape every non-approved result line shares.
std::string stateLine(Verdict state, const std::string& requestID, const std::string& why) {
  std::string line = std::string(toString(state)) + " " + requestID;
  if (!why.empty()) {
    line += " — " + why;
  }
  return std::string(kit::Text::trimBlanks(line));
}

}  // namespace

Gate::~Gate() = default;

std::string_view toString(Verdict verdict) {
  for (const auto& [value, name] : kNames) {
    if (value == verdict) {
      return name;
    }
  }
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
