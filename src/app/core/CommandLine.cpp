#include "app/core/CommandLine.hpp"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace vellacort::app {
namespace {

constexpr std::string_view kShots = "--shots";
constexpr std::string_view kHold = "--window-hold";

// after gives the index of the argument after the first `flag`, or nothing
// when there is none or it is the last.
std::optional<std::size_t> valueAfter(const std::vector<std::string>& arguments, std::string_view flag) {
  const auto found = std::find(arguments.begin(), arguments.end(), flag);
  if (found == arguments.end() || found + 1 == arguments.end()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - arguments.begin()) + 1;
}

bool startsWithWhiteSpace(std::string_view text) {
  return std::string_view(" \t\n\v\f\r", 6).find(text.front()) != std::string_view::npos;
}

}  // namespace

double CommandLine::holdFor(std::string_view text) {
  // An embedded NUL would end the text strtod sees before its real end.
  if (text.empty() || startsWithWhiteSpace(text) || text.find('\0') != std::string_view::npos) {
    return kDefaultHold;
  }
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string copy(text);
  char* end = nullptr;
  const double value = c != nullptr ? ::strtod_l(copy.c_str(), &end, c) : std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value < 0) {
    return kDefaultHold;
  }
  return value;
}

CommandLine CommandLine::read(const std::vector<std::string>& arguments) {
  if (const auto at = valueAfter(arguments, kShots)) {
    return CommandLine{.mode = Mode::shots, .shotsDirectory = arguments[*at], .holdSeconds = kDefaultHold};
  }
  if (const auto at = valueAfter(arguments, kHold)) {
    return CommandLine{.mode = Mode::hold, .shotsDirectory = {}, .holdSeconds = holdFor(arguments[*at])};
  }
  return CommandLine{};
}

bool CommandLine::skipsLaunchWork(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), kShots) != arguments.end();
}

}  // namespace vellacort::app
