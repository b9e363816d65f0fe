#include "app/core/ChildEnding.hpp"

#include <string.h>

#include "app/core/ServiceProgram.hpp"
#include "kit/Controls.hpp"
#include "kit/Graphemes.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"
#include "service/base/Journal.hpp"

namespace vellacort::app::ChildEnding {

namespace {

// signalName is "KILL" for SIGKILL, or the number for one without a name.
std::string signalName(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return name == nullptr ? std::to_string(signal) : std::string(name);
}

std::string saidPart(std::string_view said) {
  return said.empty() ? std::string() : " It last said: " + std::string(said);
}

}  // namespace

std::string lastLine(std::string_view errors) {
  std::string_view rest = errors;
  while (!rest.empty()) {
    const auto feed = rest.rfind('\n');
    const std::string_view line = feed == std::string_view::npos ? rest : rest.substr(feed + 1);
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(0, feed);
    // Control characters become spaces, and a run of spaces one: the log
    // row reads its words back joined by single spaces, so the row, its
    // reading and the sentence shown say the same.
    std::string clean;
    for (const char c : kit::Utf8::wellFormed(line)) {
      const bool blank = c == ' ' || kit::Controls::is(static_cast<unsigned char>(c), kit::Controls::Set::c0AndDelete);
      if (!blank) {
        clean.push_back(c);
      } else if (clean.empty() || clean.back() != ' ') {
        clean.push_back(' ');
      }
    }
    std::string_view trimmed = kit::Text::trimWhitespace(clean);
    // The service begins its lines with its own name, which a person is
    // told in other words.
    const std::string own = std::string(ServiceProgram::kName) + ":";
    if (trimmed.starts_with(own)) {
      trimmed = kit::Text::trimWhitespace(trimmed.substr(own.size()));
    }
    if (!trimmed.empty()) {
      const std::string clipped = kit::Graphemes::clip(trimmed, kLastLineCharacters);
      return clipped.size() < trimmed.size() ? clipped + "…" : clipped;
    }
  }
  return {};
}

std::string sentence(const platform::Ending& ending) {
  return plain(ending.status ? std::to_string(*ending.status) : std::string(),
               ending.signal && !ending.status ? signalName(*ending.signal) : std::string(), lastLine(ending.errors));
}

std::string logRow(const platform::Ending& ending, std::int64_t seconds) {
  std::string row = service::Journal::stamp(seconds) + " " + kEvent;
  if (ending.status) {
    row += " status=" + std::to_string(*ending.status);
  } else if (ending.signal) {
    row += " signal=" + signalName(*ending.signal);
  }
  const std::string said = lastLine(ending.errors);
  if (!said.empty()) {
    row += " said=" + said;
  }
  return row;
}

std::string plain(std::string_view status, std::string_view signal, std::string_view said) {
  if (!signal.empty()) {
    return "The service was ended by SIG" + std::string(signal) + "." + saidPart(said);
  }
  return "The service ended" + (status.empty() ? std::string() : " with exit status " + std::string(status)) + "." +
         saidPart(said);
}

}  // namespace vellacort::app::ChildEnding
