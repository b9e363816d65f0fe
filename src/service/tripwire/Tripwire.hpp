#pragma once
// Tripwire is the behaviour check: it will score the messages agents
// report as sent from the person's account against a writing-style
// profile, and put a signed warning on the next approval requests when
// they stop reading like the person. The service asks it for a notice on
// every request it raises, signs the notice's text for the phone, and
// shows its state in the status.
//
// This is, for now, the least form the rest of the service needs: it
// holds no profile, so it gives no notice, records no observation and
// reports nothing loaded; profiles, scoring and notices arrive with the
// tripwire's own change. noticeText is already the real thing, since the
// phone checks the Mac's signature over exactly those bytes.
//
// One object per service; one mutex guards its state. Callable from any
// thread.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/SecureBytes.hpp"
#include "service/base/Config.hpp"
#include "service/base/Home.hpp"

namespace vellacort::service {

class Tripwire {
 public:
  static constexpr std::int64_t staleDays = 21;                        // default of the configuration's "stale_days"
  static constexpr std::int64_t windowSeconds = 1800;                  // default of the configuration's "window_s"
  static constexpr const char* noticeVersion = "vellacort-notice-v1";  // first line of a signed notice
  // maxNotice is the longest notice, in characters, the Mac will sign: a
  // notice is a line or two the phone shows above the request.
  static constexpr std::size_t maxNotice = 200;

  // Tripwire keeps the configuration's "tripwire" values unchanged; it
  // reads nothing from disk.
  Tripwire(Home home, Config::TripwireConfig config);
  Tripwire(const Tripwire&) = delete;
  Tripwire& operator=(const Tripwire&) = delete;

  // notice is the warning for a request raised at `now` (fractional epoch
  // seconds), or nothing; with no profile there is never one.
  std::optional<std::string> notice(double now);

  // noticeText is the bytes the Mac signs for `notice` on request
  // `requestID`: "vellacort-notice-v1", the id and the notice joined by
  // line feeds, with no line feed at the end. Nothing when the notice is
  // blank, longer than maxNotice characters or holds a control character,
  // or when the id is not a usable id; the notice is then left out.
  static std::optional<crypto::Bytes> noticeText(std::string_view requestID, std::string_view notice);

  // load loads the stored profile when needed (always when `force`) and
  // tells whether one is loaded: never, in this form. When the tripwire is
  // switched off it notes why.
  bool load(bool force);
  // isStale is whether the loaded profile is older than the configured
  // days; false when none is loaded.
  bool isStale();

  // about is the status object: "loaded", "enabled", "stale_after_days",
  // and "why" while no profile is loaded. Never fails.
  nlohmann::json about();

  // observe takes the six raw values of a reported message (nullptr when
  // absent) and scores it; without a profile every report is dropped.
  // Never fails.
  void observe(const nlohmann::json* sender, const nlohmann::json* ts, const nlohmann::json* text,
               const nlohmann::json* gap, const nlohmann::json* burstlen, const nlohmann::json* pos);

 private:
  // The profile's home and the notice window wait for the profile itself.
  [[maybe_unused]] const Home home_;
  const bool enabled_;
  const std::int64_t staleAfterDays_;
  [[maybe_unused]] const std::int64_t window_;

  // loadLocked is load for a caller that holds mutex_.
  bool loadLocked(bool force);

  std::mutex mutex_;  // guards why_
  std::string why_;   // why no profile is loaded; empty until a load says
};

}  // namespace vellacort::service
