#include "service/base/Journal.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kit/Graphemes.hpp"
#include "kit/JsonValues.hpp"
#include "service/base/LogFile.hpp"

namespace vellacort::service {

namespace {

LogFile::Appended appendToFile(const Home& home, std::string_view text, const platform::Clock& clock) {
  return LogFile::append(home, Journal::kFileName, text, "\n", clock);
}

}  // namespace

Journal::Journal(Home home, const platform::Clock& clock, Append append, Losses losses)
    : home_(std::move(home)),
      clock_(&clock),
      append_(append ? std::move(append) : Append(appendToFile)),
      keeping_(losses == Losses::kept) {
  if (keeping_) {
    std::lock_guard lock(mutex_);
    carryLocked();
  }
}

nlohmann::json Journal::Health::asDictionary() const {
  if (writing) {
    return {{"writing", true}};
  }
  nlohmann::json out = {
      {"writing", false}, {"failing_since", failingSince}, {"reason", reason}, {"lines_lost", linesLost}};
  if (lostBeforeStart > 0) {
    out["lost_before_start"] = lostBeforeStart;
  }
  return out;
}

void Journal::carryLocked() {
  try {
    std::optional<std::string> text;
    try {
      text = home_.readText(kLostFile, kLostFileBytes);
    } catch (const HomeError&) {
      text.reset();  // not a file of ours: made afresh below
    }
    if (text && text->size() == kLostFileBytes) {
      const auto record = nlohmann::json::parse(*text, nullptr, false);
      const auto* lines = kit::JsonValues::member(record, "lines");
      const auto* since = kit::JsonValues::member(record, "since");
      if (lines != nullptr && lines->is_number_unsigned() && since != nullptr && since->is_number_integer()) {
        const auto count = lines->get<std::uint64_t>();
        if (count > 0) {
          health_.writing = false;
          health_.failingSince = since->get<std::int64_t>();
          health_.reason = kit::JsonValues::textOr(record, "why", "");
          health_.linesLost = count;
          health_.lostBeforeStart = count;
        }
        return;
      }
    }
    // Made now, while the disk has room, so a full one can still take the count.
    keepLocked(clock_->nowSeconds());
  } catch (...) {
    // A count that cannot be kept is counted in this run alone.
  }
}

void Journal::keepLocked(std::int64_t now) {
  nlohmann::json record = {{"lines", health_.linesLost}, {"since", health_.failingSince}, {"why", health_.reason}};
  std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() >= kLostFileBytes) {
    record.erase("why");
    text = record.dump();
  }
  text.resize(kLostFileBytes - 1, ' ');
  text += '\n';
  keptAt_ = now;
  if (home_.overwrite(kLostFile, text) == 0) {
    return;
  }
  try {
    home_.writeAtomically(kLostFile, text);
  } catch (const HomeError&) {
    // Kept in memory for this run; tried again at the next loss.
  }
}

void Journal::keepLosses() noexcept {
  if (!keeping_) {
    return;
  }
  try {
    std::lock_guard lock(mutex_);
    if (health_.linesLost > 0) {
      keepLocked(clock_->nowSeconds());
    }
  } catch (...) {
    // The count stays in memory; nothing else is lost for it.
  }
}

Journal::Health Journal::health() const {
  std::lock_guard lock(mutex_);
  return health_;
}

std::string Journal::stamp(std::int64_t when) {
  const std::time_t seconds = static_cast<std::time_t>(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

std::string Journal::valueText(const nlohmann::json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get_ref<const std::string&>();
  } else {
    // Numbers, booleans and the rare list or object: their JSON text is
    // their plain description ("2", "true"), with invalid UTF-8 replaced.
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  for (char& c : text) {
    if (c == '\n') {
      c = ' ';
    }
  }
  return kit::Graphemes::clip(text, kMaxValueCharacters);
}

std::string Journal::line(std::string_view time, std::string_view event, const nlohmann::json& fields) {
  std::string out;
  out.append(time);
  out += ' ';
  out.append(event);
  if (fields.is_object()) {
    // nlohmann's objects keep their keys in byte order, which for UTF-8 is
    // code point order: the ascending key order the line promises.
    for (const auto& [key, value] : fields.items()) {
      out += ' ';
      out += key;
      out += '=';
      out += valueText(value);
    }
  }
  out += '\n';
  return out;
}

void Journal::write(std::string_view event, const nlohmann::json& fields) noexcept {
  try {
    const std::int64_t now = clock_->nowSeconds();
    const std::string time = stamp(now);
    std::string text = line(time, event, fields);
    std::lock_guard lock(mutex_);
    const bool told = health_.linesLost > 0;
    if (told) {
      // The gap is told before the line that ends it, in the same append,
      // so a reader of the file sees where lines are missing and why.
      nlohmann::json gap = {
          {"lines", health_.linesLost}, {"since", stamp(health_.failingSince)}, {"why", health_.reason}};
      if (health_.lostBeforeStart > 0) {
        gap["before_start"] = health_.lostBeforeStart;
      }
      text = line(time, kLostEvent, gap) + text;
    }
    const auto appended = append_(home_, text, *clock_);
    if (!appended) {
      const bool first = health_.writing;
      if (first) {
        health_.writing = false;
        health_.failingSince = now;
      }
      health_.reason = std::strerror(appended.error != 0 ? appended.error : EIO);
      ++health_.linesLost;
      if (keeping_ && (first || now - keptAt_ >= kKeepEverySeconds)) {
        keepLocked(now);
      }
      return;
    }
    health_ = Health{};
    if (told && keeping_) {
      keepLocked(now);  // the gap is told: nothing is left to carry
    }
    if (appended.setAside) {
      // Whatever stood in the journal's place (a planted link, say) was no
      // log; the fresh journal says where it went.
      append_(
          home_,
          line(time, kNotALogEvent, {{"file", kFileName}, {"why", "not a plain file"}, {"moved", *appended.setAside}}),
          *clock_);
    }
  } catch (...) {
    // The journal never costs its caller the operation it records.
  }
}

std::vector<std::string> Journal::tail(std::int64_t count) const {
  if (count <= 0) {
    return {};
  }
  return LogFile::tail(home_, kFileName, static_cast<std::size_t>(count)).value_or(std::vector<std::string>{});
}

}  // namespace vellacort::service
