#pragma once
// Tripwire is the behaviour check. It holds the person's writing-style
// profile (read from `<home>/profile/behaviour.json` through the profile
// store and checked whole before use), scores each message an agent reports
// as sent from the person's own account, and remembers the last verdicts
// per sender. When the service raises a request it asks for a notice: a
// short warning, signed by the computer and shown on the phone, that the recent
// messages no longer read like the person. It also answers the status of
// the behaviour check.
//
// The profile is loaded lazily: on the first status request, observation or
// forced reload, and again whenever the file's modification time changes or
// while no profile is loaded. Verdicts live in memory only.
//
// One object per service; one mutex guards the loaded profile and the
// verdicts, and scoring runs under it, so observations are handled one at a
// time. Callable from any thread.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/SecureBytes.hpp"
#include "platform/Clock.hpp"
#include "service/base/Config.hpp"
#include "service/base/Home.hpp"
#include "service/tripwire/ProfileCheck.hpp"
#include "service/tripwire/ProfileStore.hpp"

namespace vellacort::service {

class Tripwire {
 public:
  static constexpr std::int64_t staleDays = 21;                        // default of the configuration's "stale_days"
  static constexpr std::int64_t windowSeconds = 1800;                  // default of the configuration's "window_s"
  static constexpr std::size_t keep = 8;                               // verdicts kept per sender
  static constexpr const char* noticeVersion = "vellacort-notice-v1";  // first line of a signed notice
  // maxNotice is the longest notice, in characters, the computer will sign: a
  // notice is a line or two the phone shows above the request.
  static constexpr std::size_t maxNotice = 200;

  // Tripwire keeps the configuration's "tripwire" values unchanged and
  // reads the time from `clock`, which must outlive it; it reads nothing
  // from disk.
  Tripwire(const Home& home, Config::TripwireConfig config, const platform::Clock& clock = platform::Clock::system());
  Tripwire(const Tripwire&) = delete;
  Tripwire& operator=(const Tripwire&) = delete;

  // store is where the profile lives; the service installs through it.
  const ProfileStore& store() const { return store_; }

  // about is the status object: "loaded", "enabled", "stale_after_days";
  // the file's "bytes", "mode" and "updated" when it has attributes; and
  // "fitted", "age_days", "stale", "messages", "watching" and "observed"
  // when a profile is loaded, else "why". Loads first when needed. Never
  // fails.
  nlohmann::json about();

  // observe scores a reported message (the six raw values of the op,
  // nullptr when absent) when its sender is one the profile describes, and
  // records the verdict; anything unusable is dropped without a word.
  void observe(const nlohmann::json* sender, const nlohmann::json* ts, const nlohmann::json* text,
               const nlohmann::json* gap, const nlohmann::json* burstlen, const nlohmann::json* pos);

  // notice is the warning for a request raised at `now` (fractional epoch
  // seconds), or nothing: given when the latest verdict within the window
  // says the message does not read like the person.
  std::optional<std::string> notice(double now);

  // noticeText is the bytes the computer signs for `notice` on request
  // `requestID`: "vellacort-notice-v1", the id and the notice joined by
  // line feeds, with no line feed at the end. Nothing when the notice is
  // blank, longer than maxNotice characters or holds a control character,
  // or when the id is not a usable id; the notice is then left out.
  static std::optional<crypto::Bytes> noticeText(std::string_view requestID, std::string_view notice);

  // load (re)loads the stored profile when needed (always when `force`)
  // and tells whether one is loaded; a failure is kept as "why".
  bool load(bool force);
  // isStale is whether the loaded profile is older than the configured
  // days; false when none is loaded.
  bool isStale();
  // ageDays is the loaded profile's age at `now` in days, never below 0;
  // nothing when none is loaded.
  std::optional<double> ageDays(double now);
  // senders are the loaded profile's senders; empty when none is loaded.
  std::set<std::string> senders();

  // number reads an observation's numeric value: a number or a flag (true
  // is 1), or a text that is a whole decimal number once trimmed of white
  // space; nothing otherwise.
  static std::optional<double> number(const nlohmann::json* value);
  // count makes `value` a whole count: `zeroMeans` for 0, for a value that
  // is not finite and for one of 1e15 or more in size, else `value` cut
  // toward zero.
  static std::int64_t count(double value, std::int64_t zeroMeans);

 private:
  // Verdict is one recorded verdict: when the message was sent, and "yes",
  // "maybe" or "no".
  struct Verdict {
    double ts = 0;
    std::string word;
  };

  // loadLocked is load for a caller that holds mutex_.
  bool loadLocked(bool force);
  double ageLocked(double now) const;

  const ProfileStore store_;
  const bool enabled_;
  const std::int64_t staleAfterDays_;
  const std::int64_t window_;
  const platform::Clock& clock_;

  std::mutex mutex_;                                 // guards the four members below
  std::optional<Inspected> loaded_;                  // the profile in use
  std::int64_t loadedFrom_ = 0;                      // the file's modification time it came from
  std::string why_;                                  // why no profile is loaded; empty when one is
  std::map<std::string, std::deque<Verdict>> seen_;  // the latest verdicts per sender, oldest first
};

}  // namespace vellacort::service
