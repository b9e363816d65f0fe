#include "service/core/Chain.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kit/Graphemes.hpp"
#include "service/base/LogFile.hpp"

namespace vellacort::service {

namespace {

constexpr std::size_t kLongestWord = 16;     // characters of drewFrom
constexpr std::int64_t kDaySeconds = 86400;  // the "last24h" window
constexpr std::size_t kLastRows = 50;        // the "last50" window
constexpr double kSecondsBelow = 1e11;       // a stamp under this is in seconds
constexpr double kEarliestMillis = 1.6e12;   // 2020-09: no real stamp is older
constexpr double kLatestMillis = 4e12;       // 2096: no real stamp is newer
// A line torn by a crash is ended with this before the next row: glued to
// a figure cut short, it makes that figure no number, so the fragment is
// skipped instead of read as a row with wrong figures.
constexpr std::string_view kTornEnd = "~\n";

// integer reads an optional sign and decimal digits within the signed
// 64-bit range; nothing for anything else.
std::optional<std::int64_t> integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + digit;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) {
      return std::nullopt;
    }
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(magnitude);
}

bool isLetter(std::string_view character) {
  std::int32_t at = 0;
  UChar32 first = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(character.data()), at, static_cast<std::int32_t>(character.size()),
          first);
  return first >= 0 && u_hasBinaryProperty(first, UCHAR_ALPHABETIC);
}

// A field of the line must be one non-empty piece: a space or a line
// break in it would move every field after it.
bool fitsOneField(std::string_view text) {
  return !text.empty() && text.find_first_of(" \n\r") == std::string_view::npos;
}

nlohmann::json summaryJSON(const Chain::Summary& s) {
  return {{"count", s.count},
          {"p50", s.p50},
          {"p95", s.p95},
          {"machinery_p50", s.machineryP50},
          {"machinery_p95", s.machineryP95}};
}

// summaryOf gives the figures of one group from its unsorted latencies.
std::optional<Chain::Summary> summaryOf(std::vector<std::int64_t> totals, std::vector<std::int64_t> machinery) {
  if (totals.empty()) {
    return std::nullopt;
  }
  std::sort(totals.begin(), totals.end());
  std::sort(machinery.begin(), machinery.end());
  return Chain::Summary{static_cast<std::int64_t>(totals.size()), Chain::percentile(totals, 0.5),
                        Chain::percentile(totals, 0.95), Chain::percentile(machinery, 0.5),
                        Chain::percentile(machinery, 0.95)};
}

}  // namespace

std::int64_t ChainRow::machineryMS() const {
  if (onScreenMS < 0) {
    return raisedToSeenMS;
  }
  // Rows read back from the file can hold any 64-bit figures. With
  // onScreenMS at 0 or more, the difference can only overflow downwards,
  // far below 0.
  std::int64_t difference;
  if (__builtin_sub_overflow(raisedToSeenMS, onScreenMS, &difference)) {
    return 0;
  }
  return std::max<std::int64_t>(0, difference);
}

Chain::Chain(Home home, const platform::Clock& clock) : home_(std::move(home)), clock_(&clock) {}

Chain::Figures Chain::figuresOf(const ChainRow& row) {
  const auto road = row.road == "lan"     ? Figures::Road::lan
                    : row.road == "cloud" ? Figures::Road::cloud
                                          : Figures::Road::other;
  return {row.at, road, row.raisedToSeenMS, row.machineryMS()};
}

// window gives the groups of `rows`: "all", then "lan" and "cloud" by road;
// a road with no rows is left out.
nlohmann::json Chain::window(const std::vector<Figures>& rows) {
  nlohmann::json out = nlohmann::json::object();
  const struct {
    const char* name;
    bool (*in)(const Figures&);
  } kGroups[] = {
      {"all", [](const Figures&) { return true; }},
      {"lan", [](const Figures& f) { return f.road == Figures::Road::lan; }},
      {"cloud", [](const Figures& f) { return f.road == Figures::Road::cloud; }},
  };
  for (const auto& group : kGroups) {
    std::vector<std::int64_t> totals;
    std::vector<std::int64_t> machinery;
    for (const auto& f : rows) {
      if (group.in(f)) {
        totals.push_back(f.total);
        machinery.push_back(f.machinery);
      }
    }
    if (auto summary = summaryOf(std::move(totals), std::move(machinery))) {
      out[group.name] = summaryJSON(*summary);
    }
  }
  return out;
}

void Chain::raised(const std::string& requestID) {
  // How long a request took to be seen is measured on the boot clock, which
  // a step of the wall clock does not lengthen or turn negative.
  const std::int64_t now = clock_->bootMillis();
  std::lock_guard lock(mutex_);
  raisedAt_[requestID] = now;
  order_.push_back(requestID);
  while (order_.size() > kRemembered) {
    raisedAt_.erase(order_.front());
    order_.pop_front();
  }
}

void Chain::answered(const std::string& requestID, std::string_view road, const nlohmann::json& stamps) {
  std::optional<std::int64_t> raisedAt;
  {
    std::lock_guard lock(mutex_);
    if (auto found = raisedAt_.find(requestID); found != raisedAt_.end()) {
      raisedAt = found->second;
      raisedAt_.erase(found);
    }
    std::erase(order_, requestID);
  }
  if (!raisedAt) {
    return;
  }
  static const nlohmann::json kNone;
  auto stamp = [&](const char* key) -> const nlohmann::json& {
    if (!stamps.is_object()) {
      return kNone;
    }
    const auto found = stamps.find(key);
    return found == stamps.end() ? kNone : *found;
  };
  const std::int64_t drawn = clock(stamp("drawn_at"));
  const std::int64_t posted = clock(stamp("posted_at"));
  const std::int64_t now = clock_->bootMillis();

  ChainRow row;
  row.raisedToSeenMS = now - *raisedAt;
  row.onScreenMS = drawn >= 1 && posted >= drawn ? std::min(row.raisedToSeenMS, posted - drawn) : -1;
  row.at = clock_->nowSeconds();
  row.requestID = requestID;
  row.road = std::string(road);
  row.drewFrom = word(stamp("source"));
  append(row);
}

std::string Chain::line(const ChainRow& row) {
  return std::to_string(row.at) + ' ' + row.requestID + ' ' + row.road + ' ' + std::to_string(row.raisedToSeenMS) +
         ' ' + std::to_string(row.onScreenMS) + ' ' + row.drewFrom + '\n';
}

void Chain::append(const ChainRow& row) {
  if (!fitsOneField(row.requestID) || !fitsOneField(row.road)) {
    return;
  }
  const std::string text = line(row);
  std::lock_guard lock(mutex_);
  // Kept for the report only once the file reached the disk, so the
  // figures shown are the file's. Before the first report nothing is
  // kept: the first report reads the file, this row included.
  if (LogFile::append(home_, kFileName, text, kTornEnd) && loaded_) {
    recent_.push_back(figuresOf(row));
    if (recent_.size() > kRemembered) {
      recent_.pop_front();
    }
  }
}

std::vector<ChainRow> Chain::rows() const {
  auto text = LogFile::read(home_, kFileName);
  if (!text) {
    return {};
  }
  // A last line without its newline is an append cut short or under way:
  // its last figure may be missing digits, so it is not a row.
  auto& lines = text->lines;
  const std::size_t first = lines.size() > kRemembered ? lines.size() - kRemembered : 0;
  std::vector<ChainRow> out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (auto row = parse(lines[i])) {
      out.push_back(std::move(*row));
    }
  }
  return out;
}

nlohmann::json Chain::report() const {
  std::vector<Figures> all;
  {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
      for (const auto& row : rows()) {
        recent_.push_back(figuresOf(row));
      }
      loaded_ = true;
    }
    all.assign(recent_.begin(), recent_.end());
  }
  const std::int64_t now = clock_->nowSeconds();
  const std::vector<Figures> last50(all.end() - static_cast<std::ptrdiff_t>(std::min(all.size(), kLastRows)),
                                    all.end());
  std::vector<Figures> lastDay;
  std::copy_if(all.begin(), all.end(), std::back_inserter(lastDay),
               [&](const Figures& f) { return f.at >= now - kDaySeconds; });

  nlohmann::json out = nlohmann::json::object();
  if (auto groups = window(last50); !groups.empty()) {
    out["last50"] = std::move(groups);
  }
  if (auto groups = window(lastDay); !groups.empty()) {
    out["last24h"] = std::move(groups);
  }
  return out;
}

std::int64_t Chain::clock(const nlohmann::json& value) {
  // A boolean is not a number here, and nlohmann agrees.
  if (!value.is_number()) {
    return 0;
  }
  double d = value.get<double>();
  if (d < kSecondsBelow) {
    d *= 1000.0;
  }
  if (d > kEarliestMillis && d < kLatestMillis) {
    return std::llround(d);
  }
  return 0;
}

std::string Chain::word(const nlohmann::json& value) {
  if (!value.is_string()) {
    return "-";
  }
  const auto& text = value.get_ref<const std::string&>();
  const auto characters = kit::Graphemes::split(text, kLongestWord + 1);
  if (characters.empty() || characters.size() > kLongestWord ||
      !std::all_of(characters.begin(), characters.end(), isLetter)) {
    return "-";
  }
  return text;
}

std::optional<ChainRow> Chain::parse(std::string_view line) {
  std::vector<std::string_view> pieces;
  while (!line.empty()) {
    const std::size_t end = line.find(' ');
    const std::string_view piece = line.substr(0, end);
    if (!piece.empty()) {
      pieces.push_back(piece);
    }
    if (end == std::string_view::npos) {
      break;
    }
    line.remove_prefix(end + 1);
  }
  if (pieces.size() < 5) {
    return std::nullopt;
  }
  const auto at = integer(pieces[0]);
  const auto raisedToSeen = integer(pieces[3]);
  const auto onScreen = integer(pieces[4]);
  if (!at || !raisedToSeen || !onScreen) {
    return std::nullopt;
  }
  ChainRow row;
  row.at = *at;
  row.requestID = std::string(pieces[1]);
  row.road = std::string(pieces[2]);
  row.raisedToSeenMS = *raisedToSeen;
  row.onScreenMS = *onScreen;
  row.drewFrom = pieces.size() == 5 ? "-" : std::string(pieces[5]);
  return row;
}

std::int64_t Chain::percentile(const std::vector<std::int64_t>& sorted, double p) {
  if (sorted.empty()) {
    return 0;
  }
  const double n = static_cast<double>(sorted.size());
  const double k = std::clamp(std::ceil(p * n), 1.0, n);
  return sorted[static_cast<std::size_t>(k) - 1];
}

std::optional<Chain::Summary> Chain::summarise(const std::vector<ChainRow>& rows) {
  std::vector<std::int64_t> totals;
  std::vector<std::int64_t> machinery;
  for (const auto& row : rows) {
    totals.push_back(row.raisedToSeenMS);
    machinery.push_back(row.machineryMS());
  }
  return summaryOf(std::move(totals), std::move(machinery));
}

}  // namespace vellacort::service
