#include "app/core/Reading.hpp"

#include <cstdint>
#include <map>
#include <vector>

#include "app/core/ChildEnding.hpp"
#include "app/core/ClientNames.hpp"
#include "kit/Graphemes.hpp"
#include "kit/Text.hpp"
#include "platform/Decimal.hpp"

namespace vellacort::app {
namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

// The journal writes the date "yyyy-MM-dd" and the time "HH:mm:ss"; words of
// other lengths mean the line is not a journal line.
constexpr std::size_t kDateLength = 10;
constexpr std::size_t kTimeLength = 8;
constexpr std::size_t kClockLength = 5;  // "HH:mm"
constexpr std::int64_t kAnHour = 3600;

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) {
      out.push_back(line.substr(at, end - at));
    }
    at = end + 1;
  }
  return out;
}

// field is the value under `key`, nothing when it is missing, empty or "-"
// (the journal's word for none).
std::optional<std::string> named(const Fields& fields, std::string_view key) {
  const auto found = fields.find(key);
  if (found == fields.end() || found->second.empty() || found->second == "-") {
    return std::nullopt;
  }
  return found->second;
}

bool is(const Fields& fields, std::string_view key, std::string_view value) {
  const auto found = fields.find(key);
  return found != fields.end() && found->second == value;
}

std::int64_t wholeOr0(const Fields& fields, std::string_view key) {
  const auto found = fields.find(key);
  if (found == fields.end()) {
    return 0;
  }
  return platform::Decimal::readSigned(found->second).value_or(0);
}

// list joins names as "a", "a and b", "a, b and c".
std::string list(const std::vector<std::string>& names) {
  if (names.size() < 2) {
    return names.empty() ? std::string() : names.front();
  }
  const std::vector<std::string> head(names.begin(), names.end() - 1);
  return kit::Text::joined(head, ", ") + " and " + names.back();
}

std::string duration(std::int64_t seconds) {
  if (seconds >= kAnHour) {
    return "an hour";
  }
  return std::to_string(std::max<std::int64_t>(seconds / 60, 1)) + " min";
}

std::string ending(const Fields& fields) {
  static const std::map<std::string, std::string, std::less<>> kEndings = {
      {"expired", " ran out"},
      {"lock", " ended when this computer locked"},
      {"sleep", " ended when this computer went to sleep"},
      {"session", " ended with the agent's session"},
      {"stopped", " ended when Vellacort stopped"},
      {"replaced", " was replaced by a newer one"},
      {"withdrawn", " ended along with the request it came with"},
  };
  const auto why = fields.find("why");
  if (why == fields.end()) {
    return " ended";
  }
  const auto found = kEndings.find(why->second);
  return found == kEndings.end() ? " ended" : found->second;
}

std::string secrets(const Fields& fields) {
  std::vector<std::string> added;
  if (const auto found = fields.find("added"); found != fields.end()) {
    std::string_view rest = found->second;
    while (true) {
      const std::size_t comma = rest.find(',');
      if (const auto name = rest.substr(0, comma); !name.empty()) {
        added.emplace_back(name);
      }
      if (comma == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(comma + 1);
    }
  }
  if (!added.empty()) {
    return "Your phone added " + list(added);
  }
  const std::int64_t count = wholeOr0(fields, "count");
  return "Your phone listed " + std::to_string(count) + (count == 1 ? " secret" : " secrets");
}

std::string approved(const Fields& fields, const std::optional<std::string>& credential,
                     const std::optional<std::string>& who) {
  if (is(fields, "road", "allowance")) {
    return credential.value_or("A credential") + " went out for " + who.value_or("an agent") +
           " in the time you allowed";
  }
  if (credential && who) {
    return "You approved " + *credential + " for " + *who;
  }
  if (credential) {
    return "You approved " + *credential;
  }
  if (who) {
    return "You approved what " + *who + " asked for";
  }
  return "You approved a request";
}

std::string allowanceEnded(const Fields& fields, const std::optional<std::string>& credential,
                           const std::optional<std::string>& who) {
  const std::string what = credential.value_or("a credential");
  if (is(fields, "why", "phone")) {
    return "You ended " + (who ? *who + "'s" : std::string("the")) + " time with " + what + " from your phone";
  }
  return (who ? *who + "'s" : std::string("The")) + " time with " + what + ending(fields);
}

// say gives nothing for an event that has no sentence of its own: the line's
// own words stand for it then, since the journal does not quote a value and
// only the line holds a value's words after its first.
std::optional<std::string> say(std::string_view event, const Fields& fields, const std::optional<std::string>& who) {
  const std::optional<std::string> credential = named(fields, "credential");
  if (event == "started") {
    return "Vellacort started";
  }
  if (event == "stopped") {
    return "Vellacort stopped";
  }
  if (event == "paired") {
    return "A phone paired with this computer";
  }
  if (event == "recovered") {
    return "A phone came back with a recovery code";
  }
  if (event == "nudged") {
    return is(fields, "kind", "secret") ? "You asked your phone to add a secret" : "You asked your phone for something";
  }
  if (event == "secrets") {
    return secrets(fields);
  }
  if (event == "raised") {
    const std::string asker = who.value_or("Something");
    if (credential) {
      return asker + " asked for " + *credential;
    }
    const auto operation = fields.find("operation");
    return asker + " asked you to allow " + (operation == fields.end() ? "something" : operation->second);
  }
  if (event == "approved") {
    return approved(fields, credential, who);
  }
  if (event == "allowed") {
    return "You let " + who.value_or("an agent") + " use " + credential.value_or("a credential") + " for " +
           duration(wholeOr0(fields, "seconds")) + " without asking";
  }
  if (event == "allowance-ended") {
    return allowanceEnded(fields, credential, who);
  }
  if (event == "denied") {
    return who ? "You said no to " + *who : "You said no";
  }
  if (event == "cancelled") {
    return who ? *who + " called its request off" : "A request was called off";
  }
  if (event == "withdrawn") {
    return (who ? *who + " called its request off" : std::string("A request was called off")) +
           " after you approved it; nothing was sent";
  }
  if (event == "spent") {
    return credential ? *credential + " was spent for " + who.value_or("an agent") + ", nothing kept"
                      : "A credential was spent, nothing kept";
  }
  if (event == "refused") {
    return "A phone's answer did not check out, and was refused";
  }
  if (event == "socket-refused") {
    return is(fields, "why", "uid") ? "Another account tried the socket, and could not"
                                    : "Something was refused at the socket";
  }
  return std::nullopt;
}

}  // namespace

const std::set<std::string, std::less<>>& Reading::agentVerbs() {
  static const std::set<std::string, std::less<>> verbs = {"raised", "approved", "denied",   "cancelled",
                                                           "spent",  "allowed",  "withdrawn"};
  return verbs;
}

Reading Reading::of(std::string_view line) {
  const std::vector<std::string_view> parts = words(line);
  if (parts.size() < 3 || kit::Graphemes::count(parts[0]) != kDateLength ||
      kit::Graphemes::count(parts[1]) != kTimeLength) {
    return Reading{.clock = {}, .raw = std::string(line), .plain = std::string(line), .client = {}, .house = true};
  }
  const std::string_view event = parts[2];
  Fields fields;
  for (std::size_t i = 3; i < parts.size(); ++i) {
    const std::size_t equals = parts[i].find('=');
    if (equals != std::string_view::npos) {
      fields.insert_or_assign(std::string(parts[i].substr(0, equals)), std::string(parts[i].substr(equals + 1)));
    }
  }
  Reading reading;
  reading.client = named(fields, "client");
  reading.clock = kit::Graphemes::clip(parts[1], kClockLength);
  const std::vector<std::string> rest(parts.begin() + 2, parts.end());
  reading.raw = kit::Text::joined(rest, " ");
  reading.house = !agentVerbs().contains(event);
  std::optional<std::string> who;
  if (reading.client) {
    who = ClientNames::of(*reading.client).value_or(*reading.client);
  }
  if (event == ChildEnding::kEvent) {
    // The app's own row: what the service last said closes it, spaces and
    // all.
    const std::size_t said = line.find(" said=");
    const auto field = [&](std::string_view key) { return named(fields, key).value_or(""); };
    reading.plain = ChildEnding::plain(field("status"), field("signal"),
                                       said == std::string_view::npos ? std::string_view() : line.substr(said + 6));
    return reading;
  }
  reading.plain = say(event, fields, who).value_or(reading.raw);
  return reading;
}

}  // namespace vellacort::app
