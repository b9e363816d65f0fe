/*
 * Turns a parsed profile object into plain structs, stopping at the first throw. Profile::from
 * drives it: it gathers senders and the message count leniently, skipping entries it cannot use,
 * then reads the model, stacker, cuts and check rows strictly. Cells, cuts and the stacker's
 * offset go through Profile::number, which carries a dotted path so that a refusal names the spot
 * that failed. No state is shared between calls; each result is built locally and returned whole.
 */
#include "service/tripwire/Profile.hpp"

#include <cmath>
#include <limits>

#include "kit/JsonValues.hpp"
#include "kit/SaturatingSum.hpp"
#include "platform/Decimal.hpp"

namespace vellacort::service::Scoring {

namespace {

using kit::JsonValues::member;
using nlohmann::json;

constexpr const char* kDoesNotScore = "that profile does not score: ";

// Being noreturn, this lets callers test a pointer or optional, call it, and then dereference
// without an else branch. A version that could return would make those dereferences undefined.
[[noreturn]] void doesNotScore(const std::string& what) { throw ScoringError::unusable(kDoesNotScore + what); }

// sender is a "subject.senders" entry as kept: a non-empty text as it is,
// an integer other than 0 as its decimal text; nothing for anything else.
std::optional<std::string> sender(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }
  // Unsigned is tested before integer because the JSON library answers true to is_number_integer
  // for unsigned values too. Read as signed, an id above 9223372036854775807 would turn into a
  // negative text.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n == 0 ? std::nullopt : std::optional<std::string>(std::to_string(n));
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n == 0 ? std::nullopt : std::optional<std::string>(std::to_string(n));
  }
  // Fractional numbers end here as well, so 12 is kept as "12" while 12.0 is dropped.
  return std::nullopt;
}

// truncated is `d` cut toward zero, held at the ends of the 64-bit range so
// that a count written as 1e300 adds "a great many" instead of wrapping.
std::int64_t truncated(double d) {
  const double t = std::trunc(d);
  // The bound is 2^63, which a double holds exactly, whereas the largest int64 is not
  // representable. The test is >= because 2^63 itself no longer fits, and casting an out-of-range
  // double is undefined behaviour.
  if (t >= 9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  // Strictly less, since -2^63 is itself a valid int64 and may be cast.
  if (t < -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(t);
}

// messageCount is the sum of the values of "n": numbers truncated, texts
// that spell a whole number read, anything else skipped; the sum saturates.
std::int64_t messageCount(const json* n) {
  std::int64_t total = 0;
  if (n == nullptr || !n->is_object()) {
    return total;
  }
  for (const auto& [key, value] : n->items()) {
    if (value.is_number()) {
      // Each number is cut before it is added, so 2.9 and 2.9 give 4, not 5. Going through double
      // rounds integers beyond 2^53.
      total = kit::saturatingSum(total, truncated(value.get<double>()));
    } else if (value.is_string()) {
      if (auto read = platform::Decimal::readSigned(value.get_ref<const std::string&>())) {
        total = kit::saturatingSum(total, *read);
      }
    }
  }
  return total;
}

// row reads one of the stacker's three lists: at least three numbers.
std::vector<double> row(const std::string& key, const json& object) {
  const json* value = member(object, key);
  // Three is the number of families the stacker combines. Longer lists pass, and the three lists
  // need not have equal lengths.
  if (value == nullptr || !value->is_array() || value->size() < 3) {
    doesNotScore("stacker." + key + " is short");
  }
  std::vector<double> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    if (!item.is_number()) {
      doesNotScore("stacker." + key + " is not a number");
    }
    out.push_back(item.get<double>());
  }
  return out;
}

// count reads a message's "burstlen" or "pos": absent gives whole(fallback),
// a number is kept as written, anything else (null too) is refused.
Number count(const json& object, const char* key, std::int64_t fallback) {
  const json* value = member(object, key);
  if (value == nullptr) {
    return Number::whole(fallback);
  }
  auto number = Number::from(value);
  if (!number) {
    doesNotScore(std::string("a check message's ") + key + " is not a number");
  }
  return *number;
}

// Keeps "no feats given" (nothing) apart from an empty object (an empty map). A feature that is
// not text keeps its name in the map with kNotText, so it is not mistaken for a feature the row
// never listed.
std::optional<std::map<std::string, std::string>> featsOf(const json* value) {
  if (value == nullptr || !value->is_object()) {
    return std::nullopt;
  }
  std::map<std::string, std::string> out;
  for (const auto& [name, feature] : value->items()) {
    out.emplace(name, feature.is_string() ? feature.get<std::string>() : kNotText);
  }
  return out;
}

}  // namespace

// Whole values beyond 2^53 in magnitude may round here, so this is for arithmetic; comparing
// Numbers directly keeps the exact value and the way it was written.
double Number::asDouble() const {
  return isWhole() ? static_cast<double>(std::get<std::int64_t>(value)) : std::get<double>(value);
}

std::optional<Number> Number::from(const json* value) {
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    // Values up to 9223372036854775807 stay whole; 9223372036854775808 becomes a real, because the
    // signed cast below could not hold it.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Number::real(static_cast<double>(n));
    }
    return Number::whole(static_cast<std::int64_t>(n));
  }
  if (value->is_number_integer()) {
    return Number::whole(value->get<std::int64_t>());
  }
  return Number::real(value->get<double>());
}

// Fails in two ways: an empty result means the value is no message at all, which lets
// Profile::from name the row by its index, while a field of the wrong type throws at once with its
// own sentence.
std::optional<Message> Message::from(const json* value) {
  if (value == nullptr || !value->is_object() || member(*value, "text") == nullptr || member(*value, "ts") == nullptr) {
    return std::nullopt;
  }
  const json& object = *value;
  // Indexing a const object with a missing key is undefined in the JSON library, so the presence
  // test above has to come first.
  const json& text = object["text"];
  const json& ts = object["ts"];
  if (!text.is_string() || !ts.is_number()) {
    doesNotScore("a check message has no readable text or time");
  }
  Message message;
  message.text = text.get<std::string>();
  message.ts = ts.get<double>();
  // A null gap counts as absent, unlike a null "burstlen" or "pos", which count() refuses.
  if (const json* gap = member(object, "gap"); gap != nullptr && !gap->is_null()) {
    if (!gap->is_number()) {
      doesNotScore("a check message's gap is not a number");
    }
    message.gap = gap->get<double>();
  }
  message.burstlen = count(object, "burstlen", 1);
  message.pos = count(object, "pos", 0);
  return message;
}

// Returns the value of Number::from as a double, so it takes the same values: texts, booleans,
// null and a missing member (nullptr) are all refused.
double Profile::number(const json* value, const std::string& path) {
  auto number = Number::from(value);
  if (!number) {
    doesNotScore(path + " is not a number");
  }
  return number->asDouble();
}

Cell Profile::cell(const json* value, const std::string& path) {
  if (value == nullptr || !value->is_object()) {
    doesNotScore(path + " is not a cell");
  }
  Cell out;
  out.plomi = number(member(*value, "plomi"), path + ".plomi");
  out.other = number(member(*value, "other"), path + ".other");
  return out;
}

Model Profile::readModel(const json* value) {
  // A null model is mapped to null sections, so a missing model and one without bins or vocab
  // share a single refusal.
  const json* bins = value == nullptr ? nullptr : kit::JsonValues::object(*value, "bins");
  const json* vocab = value == nullptr ? nullptr : kit::JsonValues::object(*value, "vocab");
  if (bins == nullptr || vocab == nullptr) {
    doesNotScore("the model has no bins or vocab");
  }
  Model out;
  for (const auto& [feature, table] : bins->items()) {
    if (!table.is_object()) {
      doesNotScore("bins." + feature + " is not a table");
    }
    Table read;
    for (const auto& [bin, cellValue] : table.items()) {
      const Cell c = cell(&cellValue, "bins." + feature + "." + bin);
      // The sums grow alongside the cells and must keep matching them. Cells of 2/1 and 3/0
      // (plomi/other) leave sums of 5/1; a feature with no bins keeps 0/0.
      read.sums.plomi += c.plomi;
      read.sums.other += c.other;
      read.cells.emplace(bin, c);
    }
    out.bins.emplace(feature, std::move(read));
  }
  out.vocab.reserve(vocab->size());
  for (const auto& [token, cellValue] : vocab->items()) {
    // Only a literally empty object means "listed, no counts". A partial one such as {"plomi": 1}
    // goes to cell() and is refused for its missing "other".
    if (cellValue.is_object() && cellValue.empty()) {
      out.vocab.emplace(token, std::nullopt);
    } else {
      out.vocab.emplace(token, cell(&cellValue, "vocab." + token));
    }
  }
  // Taken from the profile as given; it is not derived from the vocab cells or compared with them.
  out.totals = cell(member(*value, "totals"), "totals");
  return out;
}

Stacker Profile::readStacker(const json* value) {
  if (value == nullptr || !value->is_object()) {
    doesNotScore("the stacker is not an object");
  }
  Stacker out;
  out.w = row("w", *value);
  out.b = number(member(*value, "b"), "stacker.b");
  out.mean = row("mean", *value);
  out.std = row("std", *value);
  return out;
}

Cuts Profile::readCuts(const json* value) {
  if (value == nullptr || !value->is_object()) {
    doesNotScore("the cuts are not an object");
  }
  Cuts out;
  out.no = number(member(*value, "no"), "cuts.no");
  out.yes = number(member(*value, "yes"), "cuts.yes");
  return out;
}

// The order of the steps decides which sentence a profile with several faults gets. Senders and
// the message count never refuse by type, so an absent "subject" or "n" merely leaves an empty
// list or 0.
Profile Profile::from(const json& object) {
  Profile profile;
  profile.fitted = kit::JsonValues::textOr(object, "fitted", "");
  const json* subject = kit::JsonValues::object(object, "subject");
  if (const json* senders = subject == nullptr ? nullptr : member(*subject, "senders");
      senders != nullptr && senders->is_array()) {
    for (const auto& entry : *senders) {
      if (auto kept = sender(entry)) {
        profile.senders.push_back(std::move(*kept));
      }
    }
  }
  profile.messages = messageCount(member(object, "n"));

  const json* checks = member(object, "checks");
  // Tested before the model is read, so a profile without rows gets this sentence even when its
  // model is broken too. The rows themselves are read last.
  if (checks == nullptr || !checks->is_array() || checks->empty()) {
    throw ScoringError::unusable(
        "this profile carries no check rows, so nothing here can tell whether it was fitted by a version that "
        "agrees with this one");
  }
  profile.model = readModel(member(object, "model"));
  profile.stacker = readStacker(member(object, "stacker"));
  profile.cuts = readCuts(member(object, "cuts"));

  profile.checks.reserve(checks->size());
  for (std::size_t i = 0; i < checks->size(); ++i) {
    const json& entry = (*checks)[i];
    // The index counts from 0, so the first row is "check row 0".
    const std::string notAMessage = "check row " + std::to_string(i) + " is not a message";
    if (!entry.is_object()) {
      throw ScoringError::unusable(notAMessage);
    }
    auto msg = Message::from(member(entry, "msg"));
    if (!msg) {
      throw ScoringError::unusable(notAMessage);
    }
    Check check;
    check.msg = std::move(*msg);
    check.feats = featsOf(member(entry, "feats"));
    auto score = Number::from(member(entry, "score"));
    // NaN equals no number, not even itself, so a row without a score cannot be taken for one
    // whose score is 0.
    check.score = score ? score->asDouble() : std::numeric_limits<double>::quiet_NaN();
    profile.checks.push_back(std::move(check));
  }
  return profile;
}

}  // namespace vellacort::service::Scoring
