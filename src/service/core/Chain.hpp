#pragma once
// Chain measures how long the person's answers take, and how much of that
// is the system's own machinery rather than the person reading. When a
// request is raised for the phones the service notes the moment; when a
// phone's answer arrives, the timing stamps the phone sent with it give one
// row of figures, appended to "chain.log" in the home:
//
//   1738332309 r0123456789abcdef lan 5210 4800 push
//
// at (epoch seconds), request id, road ("lan" or "cloud"), milliseconds
// from raise to the answer's arrival, milliseconds on the phone's screen
// (-1 when unknown), and one word for what the phone drew the request from
// ("-" when none). The status reports the median and 95th percentile of
// the last rows, overall and per road.
//
// Nothing depends on the chain for correctness: every failure to read or
// write the log is silent, and an answer to a request that was not noted
// gives no row. Any thread may call it. The status asks for the report on
// every hello, so the rows it summarises are kept in memory once read.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.hpp"
#include "service/base/Home.hpp"

namespace vellacort::service {

// ChainRow is one measured answer.
struct ChainRow {
  std::int64_t at = 0;  // when the answer arrived, epoch seconds
  std::string requestID;
  std::string road;                 // "lan" or "cloud"
  std::int64_t raisedToSeenMS = 0;  // from the raise to the answer's arrival
  std::int64_t onScreenMS = -1;     // on the phone's screen; -1 when the stamps do not say
  std::string drewFrom = "-";       // what the phone drew the request from

  // machineryMS is the part of the latency that is not the person.
  std::int64_t machineryMS() const;

  bool operator==(const ChainRow&) const = default;
};

class Chain {
 public:
  static constexpr const char* kFileName = "chain.log";
  // Raises remembered, and rows read back: the status wants recent figures,
  // not history, and the log is never rotated.
  static constexpr std::size_t kRemembered = 500;

  // Summary is the figures of a group of rows, in milliseconds.
  struct Summary {
    std::int64_t count = 0;
    std::int64_t p50 = 0;
    std::int64_t p95 = 0;
    std::int64_t machineryP50 = 0;
    std::int64_t machineryP95 = 0;

    bool operator==(const Summary&) const = default;
  };

  // Chain touches no file until it is used. `clock` must outlive it.
  explicit Chain(Home home, const platform::Clock& clock = platform::Clock::system());

  // raised notes that `requestID` was raised now; a second raise of the
  // same id overwrites the time. Only the last 500 raises are remembered.
  void raised(const std::string& requestID);

  // answered measures the answer to `requestID` that came by `road`, with
  // the phone's "timing" object `stamps` (null when it sent none), and
  // appends its row. An id that was not noted, or was answered already,
  // gives nothing. Reports no failure.
  void answered(const std::string& requestID, std::string_view road, const nlohmann::json& stamps);

  // rows reads the valid rows among the last 500 lines of the file, oldest
  // first; none when it cannot be read or is not UTF-8.
  std::vector<ChainRow> rows() const;

  // report is the status's "chain" object: "last50" and "last24h", each
  // with "all", "lan" and "cloud" groups of {"count", "p50", "p95",
  // "machinery_p50", "machinery_p95"}; empty groups and windows are left
  // out, so no rows give {}.
  nlohmann::json report() const;

  // clock reads one phone stamp as epoch milliseconds: a JSON number in
  // seconds (below 1e11) or milliseconds, strictly between 1.6e12 and 4e12
  // ms once converted, rounded; anything else is 0, meaning none.
  static std::int64_t clock(const nlohmann::json& value);
  // word is `value` when it is text of 1 to 16 characters that are all
  // letters (of any script), else "-".
  static std::string word(const nlohmann::json& value);
  // parse reads one log line: at least five space-separated fields, the
  // first, fourth and fifth decimal integers; nothing when it does not.
  static std::optional<ChainRow> parse(std::string_view line);
  // percentile is the nearest-rank percentile `p` of ascending `sorted`;
  // 0 for an empty list.
  static std::int64_t percentile(const std::vector<std::int64_t>& sorted, double p);
  // summarise gives the figures of `rows`, or nothing when there are none.
  static std::optional<Summary> summarise(const std::vector<ChainRow>& rows);
  // line is the log line of `row`, newline included.
  static std::string line(const ChainRow& row);

 private:
  // Figures is what the report needs of one row, kept small so the report
  // copies and sorts plain numbers.
  struct Figures {
    std::int64_t at;
    enum class Road : std::uint8_t { lan, cloud, other } road;
    std::int64_t total;
    std::int64_t machinery;
  };
  static Figures figuresOf(const ChainRow& row);
  static nlohmann::json window(const std::vector<Figures>& rows);

  void append(const ChainRow& row);

  Home home_;
  const platform::Clock* clock_;

  // mutex_ guards raisedAt_, order_, the appends, and the rows kept for
  // the report. Reading the file to fill them the first time is done under
  // it, once.
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t, std::less<>> raisedAt_;
  std::deque<std::string> order_;
  mutable bool loaded_ = false;
  mutable std::deque<Figures> recent_;  // the last 500 rows of the file, once loaded
};

}  // namespace vellacort::service
