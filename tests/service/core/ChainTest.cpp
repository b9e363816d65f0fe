/*
 * Checks the log of how long each request took from its raise to its answer. A raise is only noted
 * with its time; the answer then appends one row to chain.log, made from the clock and the phone's
 * stamps. Rows are parsed back from that file and summed up in a report by window and by road. The
 * fixture's tests share a temporary home and a fake clock that moves only when told, so each
 * figure is exact, while the percentile and summary arithmetic is checked on rows written by hand.
 */
#include "service/core/Chain.hpp"

#include <gtest/gtest.h>

#include "support/FakeClock.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;

// The fake clock starts at 1700000000 s; phone stamps near it.
constexpr std::int64_t kStart = FakeClock::kStartMillis;

class ChainTest : public ::testing::Test {
 protected:
  // Relies on the log ending in a line feed, as the rows that answered() writes do.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string all = temp_.contents("chain.log");
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find('\n', at);
      out.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }

  // Members are built in the order they are declared, and chain_ is built from the two above it,
  // so it has to stay last.
  TempHome temp_;
  FakeClock clock_;
  Chain chain_{temp_.home(), clock_};
};

TEST_F(ChainTest, AnAnswerGivesOneRowFromThePhonesStamps) {
  // A row holds the second of the answer, the request, the road, the milliseconds from raise to
  // answer, the milliseconds on screen and the source. A screen time that cannot be told is -1 and
  // a source that is not 1 to 16 letters is "-"; neither costs the row. The literal with letters
  // of another script is split before its "e" because e is a hex digit and would be taken into the
  // escape before it.
  const struct {
    const char* why;
    json stamps;
    std::string line;
  } kCases[] = {
      {"on screen is the smaller of the wait and the phone's span",
       {{"drawn_at", kStart + 100}, {"posted_at", kStart + 4100}, {"source", "push"}},
       "1700000001 r1 lan 1000 1000 push"},
      {"a short span on screen",
       {{"drawn_at", kStart + 700}, {"posted_at", kStart + 950}, {"source", "poll"}},
       "1700000001 r1 lan 1000 250 poll"},
      {"stamps in whole seconds read as milliseconds",
       {{"drawn_at", 1700000000}, {"posted_at", 1700000000.25}, {"source", "cloud"}},
       "1700000001 r1 lan 1000 250 cloud"},
      {"no drawn_at", {{"posted_at", kStart + 900}}, "1700000001 r1 lan 1000 -1 -"},
      {"drawn_at 0", {{"drawn_at", 0}, {"posted_at", kStart + 900}}, "1700000001 r1 lan 1000 -1 -"},
      {"drawn_at as text", {{"drawn_at", "1700000000000"}, {"posted_at", kStart + 900}}, "1700000001 r1 lan 1000 -1 -"},
      {"drawn_at as a boolean", {{"drawn_at", true}, {"posted_at", kStart + 900}}, "1700000001 r1 lan 1000 -1 -"},
      {"drawn_at at the range's low end", {{"drawn_at", 1.6e12}, {"posted_at", kStart}}, "1700000001 r1 lan 1000 -1 -"},
      {"drawn_at past the range", {{"drawn_at", 4e12}, {"posted_at", 4e12 + 5}}, "1700000001 r1 lan 1000 -1 -"},
      {"posted before drawn", {{"drawn_at", kStart + 900}, {"posted_at", kStart + 800}}, "1700000001 r1 lan 1000 -1 -"},
      {"stamps that are not an object", json::array({1, 2}), "1700000001 r1 lan 1000 -1 -"},
      {"no stamps at all", nullptr, "1700000001 r1 lan 1000 -1 -"},
      {"a source with a hyphen", {{"source", "push-kit"}}, "1700000001 r1 lan 1000 -1 -"},
      {"a source of 17 letters", {{"source", std::string(17, 'a')}}, "1700000001 r1 lan 1000 -1 -"},
      {"a source of 16 letters",
       {{"source", std::string(16, 'a')}},
       "1700000001 r1 lan 1000 -1 " + std::string(16, 'a')},
      {"a source that is a number", {{"source", 7}}, "1700000001 r1 lan 1000 -1 -"},
      {"a source with a space", {{"source", "a b"}}, "1700000001 r1 lan 1000 -1 -"},
      {"an empty source", {{"source", ""}}, "1700000001 r1 lan 1000 -1 -"},
      {"letters of another script, one with a combining mark",
       {{"source",
         "\xD0\xBF\xD1\x83\xD1\x88"
         "e\xCC\x81"}},
       "1700000001 r1 lan 1000 -1 \xD0\xBF\xD1\x83\xD1\x88"
       "e\xCC\x81"},
  };
  // Each case has its own home, so its log must hold exactly one row. The clock moves one second
  // between raise and answer, which gives the 1000 in each line. In the first case the phone's
  // span is 4100 - 100 = 4000 ms, more than the whole wait, so 1000 is written; in the second it
  // is 950 - 700 = 250.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    TempHome temp;
    FakeClock clock;
    Chain chain(temp.home(), clock);
    chain.raised("r1");
    clock.advance(1);
    chain.answered("r1", "lan", c.stamps);
    EXPECT_EQ(c.line + "\n", temp.contents("chain.log"));
  }
}

// An answer uses up the note its raise left, so a repeated answer finds none and writes nothing,
// just like an answer to a request never raised.
TEST_F(ChainTest, OnlyNotedRaisesGiveRowsAndOnlyOnce) {
  chain_.raised("r1");
  chain_.answered("r2", "lan", nullptr);  // never raised
  clock_.advanceMillis(20);
  chain_.answered("r1", "cloud", nullptr);
  chain_.answered("r1", "cloud", nullptr);  // answered already
  EXPECT_EQ((std::vector<std::string>{"1700000000 r1 cloud 20 -1 -"}), lines());
  // The log is readable and writable by its owner alone.
  EXPECT_EQ(0600u, temp_.mode("chain.log"));
}

TEST_F(ChainTest, RemembersTheLast500Raises) {
  // The loop runs from 0 to 500 inclusive, one raise more than is kept, so r0 is dropped and r1 is
  // the oldest still known.
  for (int i = 0; i <= 500; ++i) {
    chain_.raised("r" + std::to_string(i));
  }
  chain_.answered("r0", "lan", nullptr);  // the 501st raise pushed it out
  chain_.answered("r1", "lan", nullptr);
  EXPECT_EQ((std::vector<std::string>{"1700000000 r1 lan 0 -1 -"}), lines());
}

TEST_F(ChainTest, ParsesLinesLeniently) {
  const struct {
    const char* why;
    const char* line;
    // nullopt stands for a line that gives no row. The line with a tab splits at its spaces into
    // five fields, enough for a row, but the first is then "1\tr1", which is no number.
    std::optional<ChainRow> row;
  } kCases[] = {
      {"six fields", "1700000000 r1 lan 1200 900 push", ChainRow{1700000000, "r1", "lan", 1200, 900, "push"}},
      {"five fields give no word", "1700000000 r1 cloud 1200 -1", ChainRow{1700000000, "r1", "cloud", 1200, -1, "-"}},
      {"runs of spaces are one", "  1700000000   r1 lan  5 +3  poll  ",
       ChainRow{1700000000, "r1", "lan", 5, 3, "poll"}},
      {"fields past the sixth are ignored", "1 r lan 2 3 w extra more", ChainRow{1, "r", "lan", 2, 3, "w"}},
      {"the road is not checked", "1 r bus 2 3", ChainRow{1, "r", "bus", 2, 3, "-"}},
      {"the 64-bit ends", "-9223372036854775808 r lan 9223372036854775807 0",
       ChainRow{INT64_MIN, "r", "lan", INT64_MAX, 0, "-"}},
      {"four fields", "1700000000 r1 lan 1200", std::nullopt},
      {"a first field that is not a number", "x1700000000 r1 lan 1200 900", std::nullopt},
      {"a sign alone", "- r1 lan 1200 900", std::nullopt},
      {"two signs", "+-1 r1 lan 1200 900", std::nullopt},
      {"past the 64-bit range", "1 r1 lan 9223372036854775808 900", std::nullopt},
      {"a fraction", "1 r1 lan 12.5 900", std::nullopt},
      {"a tab is not a separator", "1\tr1 lan 2 3 4", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.row, Chain::parse(c.line));
  }
}

// The rank is p times the count, rounded up and counted from 1. For four values 0.5 gives rank 2
// and 0.95 gives 3.8, so rank 4. For twenty, 0.95 gives 19 exactly, and a rounding error upwards
// would show as 200 instead of 190. For nineteen it gives 18.05, so rank 19 again. A p of 0 is
// held to the first value, and an empty list gives 0.
TEST(ChainFiguresTest, PercentilesAreNearestRank) {
  std::vector<std::int64_t> twenty;
  for (int i = 1; i <= 20; ++i) {
    twenty.push_back(i * 10);
  }
  const struct {
    const char* why;
    std::vector<std::int64_t> sorted;
    double p;
    std::int64_t value;
  } kCases[] = {
      {"empty", {}, 0.5, 0},
      {"median of an even count is the lower middle", {100, 200, 300, 400}, 0.5, 200},
      {"95th of four is the largest", {100, 200, 300, 400}, 0.95, 400},
      {"95th of twenty is the 19th", twenty, 0.95, 190},
      {"95th of nineteen is the largest", std::vector<std::int64_t>(twenty.begin(), twenty.end() - 1), 0.95, 190},
      {"median of one", {7}, 0.5, 7},
      {"p 0 is the smallest", {1, 2, 3}, 0.0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.value, Chain::percentile(c.sorted, c.p));
  }
}

// Machinery is the total less the screen time, never below 0. For INT64_MIN less 5 the plain
// subtraction would overflow, so that case has to be settled without it.
TEST(ChainFiguresTest, MachineryIsWhatTheScreenDoesNotExplain) {
  const struct {
    const char* why;
    ChainRow row;
    std::int64_t machinery;
  } kCases[] = {
      {"unknown screen time is all machinery", {0, "r", "lan", 900, -1, "-"}, 900},
      {"the rest after the screen", {0, "r", "lan", 900, 700, "-"}, 200},
      {"more on screen than in total is 0", {0, "r", "lan", 900, 1200, "-"}, 0},
      {"figures from a damaged file do not wrap", {0, "r", "lan", INT64_MIN, 5, "-"}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.machinery, c.row.machineryMS());
  }
}

TEST(ChainFiguresTest, SummariesMatchHandComputedFigures) {
  EXPECT_FALSE(Chain::summarise({}).has_value());
  // Totals 100, 200, 300, 400 with screen times -1, 150, 500, 100:
  // machinery 100, 50, 0, 300.
  const std::vector<ChainRow> rows = {{1, "a", "lan", 100, -1, "-"},
                                      {1, "b", "lan", 200, 150, "-"},
                                      {1, "c", "cloud", 300, 500, "-"},
                                      {1, "d", "lan", 400, 100, "-"}};
  // The fields are the count, then the median and 95th of the totals, then the same two of the
  // machinery. The machinery figures come unsorted and must be put in order first: 0, 50, 100, 300
  // gives 50 at rank 2 and 300 at rank 4.
  EXPECT_EQ((Chain::Summary{4, 200, 400, 50, 300}), Chain::summarise(rows));
}

TEST_F(ChainTest, NoRowsReportNothing) {
  EXPECT_EQ(json::object(), chain_.report());
  // A log that exists but is empty reports the same as none. A new Chain is made for it because
  // one that has reported may answer from the rows it already holds, as the next test shows.
  temp_.put("chain.log", "");
  EXPECT_EQ(json::object(), Chain(temp_.home(), clock_).report());
}

TEST_F(ChainTest, ReportsTheLastRowsByWindowAndRoad) {
  // 600 rows; the newest 50 hold both roads, the newest 24 hours 3 rows.
  const std::int64_t now = clock_.nowSeconds();
  std::string file;
  // Each row's total is its own number, so an expected percentile names the row it came from; with
  // no screen time known, machinery equals the total. The first 597 rows are 90000 seconds old,
  // which is 25 hours and so outside the day's window.
  for (int i = 0; i < 600; ++i) {
    const std::int64_t at = i < 597 ? now - 90000 : now - 10;
    const char* road = i % 2 == 0 ? "lan" : "cloud";
    file += std::to_string(at) + " r" + std::to_string(i) + " " + road + " " + std::to_string(i) + " -1 push\n";
  }
  file += "junk line\n";
  temp_.put("chain.log", file);

  const auto rows = chain_.rows();
  ASSERT_EQ(499u, rows.size());  // the last 500 lines, one of them junk
  EXPECT_EQ("r101", rows.front().requestID);

  // last50: rows 550..599 (totals 550..599), lan even, cloud odd.
  // last24h: rows 597 (cloud), 598 (lan), 599 (cloud).
  const json expected = json::parse(R"({
    "last50": {
      "all":   {"count": 50, "p50": 574, "p95": 597, "machinery_p50": 574, "machinery_p95": 597},
      "lan":   {"count": 25, "p50": 574, "p95": 596, "machinery_p50": 574, "machinery_p95": 596},
      "cloud": {"count": 25, "p50": 575, "p95": 597, "machinery_p50": 575, "machinery_p95": 597}},
    "last24h": {
      "all":   {"count": 3, "p50": 598, "p95": 599, "machinery_p50": 598, "machinery_p95": 599},
      "lan":   {"count": 1, "p50": 598, "p95": 598, "machinery_p50": 598, "machinery_p95": 598},
      "cloud": {"count": 2, "p50": 597, "p95": 599, "machinery_p50": 597, "machinery_p95": 599}}})");
  // Of the 50 totals 550 to 599, the median is rank 25, which is 574, and the 95th is 47.5 rounded
  // up to rank 48, which is 597. The 25 even ones on lan give rank 13, 574, and rank 24, 596.
  EXPECT_EQ(expected, chain_.report());

  // A new row shows in the next report without the file being read again.
  chain_.raised("rnew");
  clock_.advanceMillis(10000);
  chain_.answered("rnew", "lan", nullptr);
  temp_.put("chain.log", "");  // were it read again, the report would be empty
  const json after = chain_.report();
  // The new row joins row 598 on lan, so the day's count there is 2 and the 95th, at rank 2, is
  // the new 10000. The window of 50 lets its oldest row go and stays at 50.
  EXPECT_EQ(2, after["last24h"]["lan"]["count"]);
  EXPECT_EQ(10000, after["last24h"]["lan"]["p95"]);
  EXPECT_EQ(50, after["last50"]["all"]["count"]);
}

TEST_F(ChainTest, AnUndecodableLogHasNoRows) {
  // The first five fields would make a row on their own, but a byte that is not UTF-8 makes the
  // log as a whole give none.
  temp_.put("chain.log", "1 r lan 2 3 \xFF\n");
  EXPECT_TRUE(chain_.rows().empty());
  EXPECT_EQ(json::object(), chain_.report());
}

// A crash can cut the log anywhere: every prefix reads, every complete
// line comes back, and a cut line never shows as a row with cut figures.
TEST_F(ChainTest, EveryPrefixOfTheLogReads) {
  // The phone's span is 400 ms, less than the wait of 1234, so the two figures in a row differ and
  // a mix-up or a cut in either would show.
  for (int i = 0; i < 3; ++i) {
    chain_.raised("r" + std::to_string(i));
    clock_.advanceMillis(1234);
    chain_.answered(
        "r" + std::to_string(i), i == 1 ? "cloud" : "lan",
        {{"drawn_at", clock_.nowMillis() - 500}, {"posted_at", clock_.nowMillis() - 100}, {"source", "push"}});
  }
  const std::string whole = temp_.contents("chain.log");
  const auto all = chain_.rows();
  ASSERT_EQ(3u, all.size());
  // Both ends are included: size 0 is an empty log and the last size is the whole one.
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    SCOPED_TRACE(size);
    TempHome cut;
    cut.put("chain.log", whole.substr(0, size));
    Chain chain(cut.home(), clock_);
    const auto rows = chain.rows();
    // A row is complete only with its line feed, so a prefix that ends just before one does not
    // count that row yet, though its text is all there.
    const auto complete =
        static_cast<std::size_t>(std::count(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size), '\n'));
    ASSERT_EQ(complete, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(all[i], rows[i]);
    }
    // The next row starts on a line of its own, and a torn line is never
    // read with cut figures: at most it gives its own row with its whole
    // figures when only its last word was cut.
    chain.raised("rx");
    chain.answered("rx", "lan", nullptr);
    const auto after = chain.rows();
    ASSERT_GE(after.size(), complete + 1);
    ASSERT_LE(after.size(), complete + 2);
    EXPECT_EQ("rx", after.back().requestID);
    if (after.size() == complete + 2) {
      // The source is left out of the comparison because a cut in "push" may leave "pu". The
      // figures are compared because a cut in 400 leaves 40, and a line ending there still has the
      // five fields that parse accepts.
      const ChainRow& mended = after[complete];
      const ChainRow& original = all[complete];
      EXPECT_EQ(original.at, mended.at);
      EXPECT_EQ(original.requestID, mended.requestID);
      EXPECT_EQ(original.raisedToSeenMS, mended.raisedToSeenMS);
      EXPECT_EQ(original.onScreenMS, mended.onScreenMS);
    }
  }
}

}  // namespace
}  // namespace vellacort::service
