/*
 * Takes raw bytes to an accepted profile through a fixed series of gates, cheapest first: size,
 * JSON parse, required keys, fitted time, then building and re-scoring. Each gate relies on the
 * ones before it, and failures of parsing or scoring are rethrown as ServiceError refusals, so
 * callers handle one kind. The calendar arithmetic is done by hand, so the process's time zone and
 * locale play no part. Nothing is kept between calls.
 */
#include "service/tripwire/ProfileCheck.hpp"

#include <array>
#include <vector>

#include "crypto/Sha.hpp"
#include "kit/JsonReader.hpp"
#include "kit/Text.hpp"
#include "platform/Decimal.hpp"
#include "service/base/ServiceError.hpp"
#include "service/tripwire/Scoring.hpp"

namespace vellacort::service {

namespace {

// Fitted times are read three hours east of UTC, as the fitter writes them.
constexpr std::int64_t kZoneSeconds = 10800;

// Refuses empty pieces, signs and spaces, so "-5" or " 5" cannot pass as a date part.
bool allDigits(std::string_view piece) {
  return !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
}

// 2000 and 2024 are leap years, 1900 is not.
bool leapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// daysFromCivil counts days from 1970-01-01 to a Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
  // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // lands in era -1, keeping yoe within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

nlohmann::json Inspected::about() const {
  return {{"checked", checked}, {"fitted", fitted()}, {"fingerprint", fingerprint}, {"messages", messages()}};
}

namespace ProfileCheck {

std::optional<std::int64_t> fittedAt(std::string_view text) {
  const auto halves = kit::Text::split(text, " ");
  if (halves.size() != 2) {
    return std::nullopt;
  }
  const auto date = kit::Text::split(halves[0], "-");
  const auto time = kit::Text::split(halves[1], ":");
  if (date.size() != 3 || time.size() != 2) {
    return std::nullopt;
  }
  const std::array<std::string_view, 5> parts = {date[0], date[1], date[2], time[0], time[1]};
  if (parts[0].size() != 4) {
    return std::nullopt;
  }
  std::array<std::int64_t, 5> values{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Runs before the read below, whose result is dereferenced directly. The year's length was
    // already fixed at four.
    if ((i > 0 && parts[i].size() > 2) || !allDigits(parts[i])) {
      return std::nullopt;
    }
    values[i] = static_cast<std::int64_t>(*platform::Decimal::readUnsigned(parts[i]));
  }
  const auto [year, month, day, hour, minute] = values;
  static constexpr std::array<std::int64_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || day < 1) {
    return std::nullopt;
  }
  // The month range was checked above, which keeps this index within the table. February 2024
  // gives 28 + 1 = 29.
  const std::int64_t longest = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leapYear(year) ? 1 : 0);
  if (day > longest) {
    return std::nullopt;
  }
  // The offset is subtracted because local time runs ahead of UTC: "1970-01-01 03:00" is 10800 -
  // 10800 = 0.
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 - kZoneSeconds;
}

std::string digest(std::span<const std::uint8_t> data) { return crypto::Sha256::hex(data).substr(0, 16); }

Inspected inspect(std::span<const std::uint8_t> data) {
  if (data.size() > kMaxBytes) {
    throw ServiceError::refused("a profile over 4096kb is not a profile, it is a file");
  }
  nlohmann::json object;
  try {
    kit::JsonReader::Options options;
    // Nesting is bounded at the reader's own cap only: a profile's unknown
    // keys may hold anything, and are skipped.
    options.duplicateKeys = false;
    options.maxValues = kMaxValues;
    object = kit::JsonReader::read(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options);
  } catch (const kit::JsonReadError& e) {
    throw ServiceError::refused(std::string("that is not a readable profile: ") + e.what());
  }
  if (!object.is_object()) {
    throw ServiceError::refused("a profile is a json object");
  }
  // Only presence is tested here; the contents are judged later. "checks" is not listed because
  // Profile::from refuses its absence with its own sentence.
  for (const char* key : {"model", "stacker", "cuts", "fitted"}) {
    if (!object.contains(key)) {
      throw ServiceError::refused(std::string("a profile needs ") + key + " in it");
    }
  }
  const auto& fitted = object["fitted"];
  const auto at = fitted.is_string() ? fittedAt(fitted.get_ref<const std::string&>()) : std::nullopt;
  if (!at) {
    throw ServiceError::refused("a profile has to say when it was fitted, as YYYY-MM-DD HH:MM");
  }
  Inspected out;
  try {
    out.profile = Scoring::Profile::from(object);
    out.checked = Scoring::verify(out.profile);
  } catch (const Scoring::ScoringError& e) {
    throw ServiceError::refused(e.what());
  }
  out.fittedAt = *at;
  // Hashes the bytes as offered, not the parsed values, so a change in whitespace alone gives
  // another fingerprint.
  out.fingerprint = digest(data);
  return out;
}

}  // namespace ProfileCheck
}  // namespace vellacort::service
