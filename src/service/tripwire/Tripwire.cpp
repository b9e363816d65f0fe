/*
 * Keeps a short history of verdicts on reported messages and words a warning from it. observe
 * checks a report, loads the profile if needed, scores the message and appends the verdict to its
 * sender's queue; notice later merges the queues and looks at the newest entries. about, observe
 * and load go through loadLocked, while ageDays, isStale and senders answer from whatever is
 * already loaded. The methods that use the profile or the verdicts take the mutex first, and those
 * ending in Locked rely on the caller holding it.
 */
#include "service/tripwire/Tripwire.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "kit/Controls.hpp"
#include "kit/Graphemes.hpp"
#include "kit/Utf8.hpp"
#include "service/base/Ids.hpp"
#include "service/base/ServiceError.hpp"
#include "service/tripwire/Features.hpp"
#include "service/tripwire/Scoring.hpp"

namespace vellacort::service {

namespace {

// These sentences are kept in why_, which about hands out as "why".
constexpr const char* kSwitchedOff = "the tripwire is switched off in config";
constexpr const char* kNoProfile = "no behaviour profile is stored";
constexpr const char* kUnreadable = "the behaviour profile is unreadable";
constexpr const char* kStoppedScoring = "the profile stopped scoring";
// The notice looks at the latest few verdicts only.
constexpr std::size_t kNoticeSpan = 5;
constexpr double kSecondsPerDay = 86400;
// Past this size an observation's count is nonsense, not a count.
constexpr double kLargestCount = 1e15;

bool hasVisible(std::string_view text) {
  bool visible = false;
  kit::Utf8::forEachScalar(
      text, [&](char32_t scalar, std::string_view) { visible = visible || !Scoring::isWhitespace(scalar); });
  return visible;
}

// trimmed drops the scorer's white space from both ends of `text`.
std::string trimmed(std::string_view text) {
  std::u32string scalars = Scoring::scalars(text);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && Scoring::isWhitespace(scalars[begin])) {
    ++begin;
  }
  while (end > begin && Scoring::isWhitespace(scalars[end - 1])) {
    --end;
  }
  // Only ASCII can make a number, so anything else left makes none.
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    // Each non-ASCII character becomes a control byte that strtod cannot read, so number refuses
    // the text at its end check.
    out.push_back(scalars[i] < 0x80 ? static_cast<char>(scalars[i]) : '\x01');
  }
  return out;
}

}  // namespace

Tripwire::Tripwire(const Home& home, Config::TripwireConfig config, const platform::Clock& clock)
    : store_(home),
      enabled_(config.enabled),
      staleAfterDays_(config.staleDays),
      window_(config.windowSeconds),
      clock_(clock) {}

std::optional<double> Tripwire::number(const nlohmann::json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_boolean()) {
    return value->get<bool>() ? 1.0 : 0.0;
  }
  if (value->is_number()) {
    return value->get<double>();
  }
  if (!value->is_string()) {
    return std::nullopt;
  }
  const std::string text = trimmed(value->get_ref<const std::string&>());
  if (text.empty()) {
    return std::nullopt;
  }
  // strtod reads as the POSIX locale does: the service never sets another.
  char* end = nullptr;
  const double read = std::strtod(text.c_str(), &end);
  // The whole text must be consumed: "1e3" gives 1000, while "12 apples" stops after the 2 and
  // gives nothing. Comparing with size() also refuses a text with a zero byte inside, where strtod
  // stops early.
  if (end != text.c_str() + text.size()) {
    return std::nullopt;
  }
  return read;
}

std::int64_t Tripwire::count(double value, std::int64_t zeroMeans) {
  const double v = value == 0 ? static_cast<double>(zeroMeans) : value;
  // Checked before the cast below, because converting a double that does not fit an int64_t is
  // undefined. Within the limit 2.9 becomes 2 and -2.9 becomes -2.
  if (!std::isfinite(v) || std::fabs(v) >= kLargestCount) {
    return zeroMeans;
  }
  return static_cast<std::int64_t>(std::trunc(v));
}

std::optional<crypto::Bytes> Tripwire::noticeText(std::string_view requestID, std::string_view notice) {
  // Refusing control characters keeps the signed text at exactly three lines; a line feed inside
  // the notice would add a fourth.
  if (!hasVisible(notice) || !kit::Graphemes::atMost(notice, maxNotice) || !Ids::isID(requestID) ||
      kit::Controls::any(notice, kit::Controls::Set::c0)) {
    return std::nullopt;
  }
  std::string text = std::string(noticeVersion) + "\n";
  text.append(requestID);
  text += '\n';
  text.append(notice);
  return crypto::Bytes(text.begin(), text.end());
}

bool Tripwire::loadLocked(bool force) {
  if (!enabled_) {
    why_ = kSwitchedOff;
    return false;
  }
  // The time is taken before the file is read. If the file is replaced in between, the older stamp
  // is kept and the next call sees a different one and reads again.
  const auto stat = store_.stat();
  const std::int64_t stamp = stat ? stat->updated : 0;
  // The stamp counts only while a profile is loaded; after a failure every call tries the file
  // again.
  if (loaded_ && !force && stamp == loadedFrom_) {
    return true;
  }
  try {
    auto bytes = store_.exists() ? store_.read() : std::nullopt;
    if (!bytes) {
      throw ServiceError::refused(kNoProfile);
    }
    // loaded_ is assigned only once inspect has returned, so a profile that fails its checks is
    // never in use, not even briefly.
    loaded_ = ProfileCheck::inspect(*bytes);
    loadedFrom_ = stamp;
    why_.clear();
    return true;
  } catch (const ServiceError& e) {
    why_ = e.what();
  } catch (const std::exception&) {
    why_ = kUnreadable;
  }
  // A failed reload also drops the profile loaded earlier, so messages are not scored against one
  // that the file no longer holds.
  loaded_.reset();
  return false;
}

bool Tripwire::load(bool force) {
  std::lock_guard lock(mutex_);
  return loadLocked(force);
}

// Needs loaded_ to be set. A profile fitted later than `now` counts as 0 days old; one fitted
// 172800 seconds ago is 2 days old.
double Tripwire::ageLocked(double now) const {
  return std::max(0.0, (now - static_cast<double>(loaded_->fittedAt)) / kSecondsPerDay);
}

std::optional<double> Tripwire::ageDays(double now) {
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    return std::nullopt;
  }
  return ageLocked(now);
}

bool Tripwire::isStale() {
  std::lock_guard lock(mutex_);
  // The comparison is strict, so a profile of exactly the configured age is not yet stale.
  return loaded_ && ageLocked(clock_.now()) > static_cast<double>(staleAfterDays_);
}

std::set<std::string> Tripwire::senders() {
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    return {};
  }
  return {loaded_->profile.senders.begin(), loaded_->profile.senders.end()};
}

nlohmann::json Tripwire::about() {
  std::lock_guard lock(mutex_);
  const bool loaded = loadLocked(false);
  nlohmann::json out = {{"loaded", loaded}, {"enabled", enabled_}, {"stale_after_days", staleAfterDays_}};
  // The file's attributes are given even when loading failed, so the status can show a file that
  // is present but not usable.
  if (const auto stat = store_.stat()) {
    out["bytes"] = stat->bytes;
    out["mode"] = stat->mode;
    out["updated"] = stat->updated;
  }
  if (!loaded) {
    out["why"] = why_;
    return out;
  }
  const double age = ageLocked(clock_.now());
  std::vector<std::string> watching = loaded_->profile.senders;
  std::sort(watching.begin(), watching.end());
  std::size_t observed = 0;
  // Counts the verdicts still held, at most `keep` for each sender, not all the messages ever
  // scored.
  for (const auto& [sender, verdicts] : seen_) {
    observed += verdicts.size();
  }
  out["fitted"] = loaded_->fitted();
  // Only the reported age is rounded. With a limit of 21 days, an age of 21.04 is shown as 21 and
  // yet is stale.
  out["age_days"] = std::round(age * 10) / 10;
  out["stale"] = age > static_cast<double>(staleAfterDays_);
  out["messages"] = loaded_->messages();
  out["watching"] = watching;
  out["observed"] = observed;
  return out;
}

void Tripwire::observe(const nlohmann::json* sender, const nlohmann::json* ts, const nlohmann::json* text,
                       const nlohmann::json* gap, const nlohmann::json* burstlen, const nlohmann::json* pos) {
  // These checks need no profile, so they come before the lock and the possible read from disk.
  if (sender == nullptr || !sender->is_string() || text == nullptr || !text->is_string() ||
      !hasVisible(text->get_ref<const std::string&>())) {
    return;
  }
  const auto& who = sender->get_ref<const std::string&>();
  std::lock_guard lock(mutex_);
  if (!loadLocked(false)) {
    return;
  }
  const auto& senders = loaded_->profile.senders;
  if (std::find(senders.begin(), senders.end(), who) == senders.end()) {
    return;
  }
  Scoring::Message message;
  // A missing or unreadable time is taken as the moment of the report.
  message.ts = number(ts).value_or(clock_.now());
  message.text = text->get<std::string>();
  // The gap gets no default here, unlike burstlen and pos, which fall back to 1 and 0.
  if (gap != nullptr && !gap->is_null()) {
    message.gap = number(gap);
  }
  message.burstlen = Scoring::Number::whole(count(number(burstlen).value_or(1), 1));
  message.pos = Scoring::Number::whole(count(number(pos).value_or(0), 0));
  double score = 0;
  try {
    score = Scoring::score(loaded_->profile, message);
  } catch (const Scoring::ScoringError&) {
    // Dropping the profile makes the next loadLocked read the file again, whatever its
    // modification time.
    loaded_.reset();
    why_ = kStoppedScoring;
    return;
  }
  auto& verdicts = seen_[who];
  verdicts.push_back({message.ts, Scoring::verdict(loaded_->profile, score)});
  // Entries leave in the order they were reported, not by message time: with 8 kept, the ninth
  // pushes out the first.
  while (verdicts.size() > keep) {
    verdicts.pop_front();
  }
}

std::optional<std::string> Tripwire::notice(double now) {
  std::lock_guard lock(mutex_);
  std::vector<Verdict> recent;
  for (const auto& [sender, verdicts] : seen_) {
    for (const auto& verdict : verdicts) {
      // A verdict exactly window_ seconds old still counts, and so does one whose message time
      // lies after `now`, since the difference is then negative.
      if (now - verdict.ts <= static_cast<double>(window_)) {
        recent.push_back(verdict);
      }
    }
  }
  // Queues are in order of report and separate for each sender, so they are merged by message
  // time. At equal times the words sort as "maybe", "no", "yes", which makes the outcome
  // independent of the senders' order and lets a "yes" outrank a "no" as the latest.
  std::sort(recent.begin(), recent.end(),
            [](const Verdict& a, const Verdict& b) { return a.ts != b.ts ? a.ts < b.ts : a.word < b.word; });
  if (recent.empty() || recent.back().word != "no") {
    return std::nullopt;
  }
  // With fewer than five recent verdicts all are taken, so "no", "yes", "no", "no" is worded as 3
  // of the last 4.
  const std::size_t taken = std::min(recent.size(), kNoticeSpan);
  const auto noes =
      static_cast<std::size_t>(std::count_if(recent.end() - static_cast<std::ptrdiff_t>(taken), recent.end(),
                                             [](const Verdict& verdict) { return verdict.word == "no"; }));
  // The newest verdict is known to be "no", so a count of one can only be that message.
  if (noes == 1) {
    return "The last message from your account doesn't read like you \u2014 though about 1 in 45 of yours trips "
           "this too.";
  }
  return std::to_string(noes) + " of the last " + std::to_string(taken) +
         " messages from your account don't read like you.";
}

}  // namespace vellacort::service
