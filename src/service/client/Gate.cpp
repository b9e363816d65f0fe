#include "service/client/Gate.hpp"

#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vellacort::service {

namespace {

constexpr std::array<std::pair<Verdict, std::string_view>, 5> kNames = {{
    {Verdict::approved, "approved"},
    {Verdict::denied, "denied"},
    {Verdict::expired, "expired"},
    {Verdict::cancelled, "cancelled"},
    {Verdict::failed, "failed"},
}};

bool isBlank(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

// stateLine is the shape every non-approved result line shares.
std::string stateLine(Verdict state, const std::string& requestID, const std::string& why) {
  std::string line = std::string(toString(state)) + " " + requestID;
  if (!why.empty()) {
    line += " — " + why;
  }
  return trimBlanks(line);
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

std::string trimBlanks(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t at = begin;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (!isBlank(c)) {
      break;
    }
    begin = at;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t at = end;
    UChar32 c;
    U8_PREV(bytes, begin, at, c);
    if (!isBlank(c)) {
      break;
    }
    end = at;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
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
