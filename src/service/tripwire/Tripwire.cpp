#include "service/tripwire/Tripwire.hpp"

#include <algorithm>
#include <array>

#include "kit/Graphemes.hpp"
#include "kit/Utf8.hpp"
#include "service/base/Ids.hpp"

namespace vellacort::service {

namespace {

// The 29 white-space scalars of the style scorer; a notice made only of
// them has nothing to show.
constexpr std::array<char32_t, 29> kWhitespace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x001C, 0x001D, 0x001E, 0x001F, 0x0020,
    0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool isWhitespace(char32_t scalar) {
  return std::find(kWhitespace.begin(), kWhitespace.end(), scalar) != kWhitespace.end();
}

bool hasVisible(std::string_view text) {
  bool visible = false;
  kit::Utf8::forEachScalar(text,
                           [&](char32_t scalar, std::string_view) { visible = visible || !isWhitespace(scalar); });
  return visible;
}

// hasControl is true for any scalar below U+0020; in UTF-8 those are
// exactly the bytes below 0x20.
bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

constexpr const char* kSwitchedOff = "the tripwire is switched off in config";

}  // namespace

Tripwire::Tripwire(Home home, Config::TripwireConfig config)
    : home_(std::move(home)),
      enabled_(config.enabled),
      staleAfterDays_(config.staleDays),
      window_(config.windowSeconds) {}

std::optional<std::string> Tripwire::notice(double /*now*/) {
  std::lock_guard lock(mutex_);
  return std::nullopt;
}

std::optional<crypto::Bytes> Tripwire::noticeText(std::string_view requestID, std::string_view notice) {
  if (!hasVisible(notice) || !kit::Graphemes::atMost(notice, maxNotice) || !Ids::isID(requestID) ||
      hasControl(notice)) {
    return std::nullopt;
  }
  std::string text = std::string(noticeVersion) + "\n";
  text.append(requestID);
  text += '\n';
  text.append(notice);
  return crypto::Bytes(text.begin(), text.end());
}

bool Tripwire::loadLocked(bool /*force*/) {
  if (!enabled_) {
    why_ = kSwitchedOff;
  }
  return false;
}

bool Tripwire::load(bool force) {
  std::lock_guard lock(mutex_);
  return loadLocked(force);
}

bool Tripwire::isStale() {
  std::lock_guard lock(mutex_);
  return false;
}

nlohmann::json Tripwire::about() {
  std::lock_guard lock(mutex_);
  const bool loaded = loadLocked(false);
  return {{"loaded", loaded}, {"enabled", enabled_}, {"stale_after_days", staleAfterDays_}, {"why", why_}};
}

void Tripwire::observe(const nlohmann::json* /*sender*/, const nlohmann::json* /*ts*/, const nlohmann::json* /*text*/,
                       const nlohmann::json* /*gap*/, const nlohmann::json* /*burstlen*/,
                       const nlohmann::json* /*pos*/) {
  // Without a profile there is no one to compare the message with.
}

}  // namespace vellacort::service
