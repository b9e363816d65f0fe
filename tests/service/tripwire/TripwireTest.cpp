/*
 * Checks the part that watches messages sent from the profile's senders and words a notice when
 * they stop resembling the owner. observe scores a message against the stored profile and keeps it
 * per sender; notice looks at the recent ones at a given time; about reports the state as json.
 * The profile is loaded from the home folder when needed and read again when its file changes.
 * noticeText builds the bytes to be signed, and number and count turn loosely typed json into
 * usable values.
 */
#include "service/tripwire/Tripwire.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "support/FakeClock.hpp"
#include "support/Profiles.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;

std::string textOf(const crypto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The std::string constructor can only repeat a single byte, while the cases below need a
// character of several bytes.
std::string repeated(const std::string& character, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += character;
  }
  return out;
}

TEST(TripwireTest, NoticeTextIsTheSignedLines) {
  const std::string sentence = "3 of the last 5 messages from your account don't read like you.";
  auto bytes = Tripwire::noticeText("r0123456789abcdef", sentence);
  ASSERT_TRUE(bytes.has_value());
  // The three parts are joined by single line feeds, with none after the last.
  EXPECT_EQ("vellacort-notice-v1\nr0123456789abcdef\n" + sentence, textOf(*bytes));
}

TEST(TripwireTest, NoticeTextTable) {
  // The limit counts characters as a reader sees them, not bytes or code points: "e" with a
  // combining accent is three bytes and two code points, yet 200 of them pass at 600 bytes.
  // Control characters such as a line feed or tab are refused, because the signed text separates
  // its parts by lines and an extra one would blur where the id ends and the notice starts. Blank
  // also covers wide and no-break spaces.
  const struct {
    const char* why;
    std::string id;
    std::string notice;
    bool signed_;
  } kCases[] = {
      {"exactly 200 characters", "r1", std::string(200, 'a'), true},
      {"201 characters", "r1", std::string(201, 'a'), false},
      {"200 characters of several bytes each", "r1", repeated("e\xcc\x81", 200), true},
      {"201 characters of several bytes each", "r1", repeated("e\xcc\x81", 201), false},
      {"a line feed", "r1", "two\nlines", false},
      {"a tab", "r1", "a\tb", false},
      {"empty", "r1", "", false},
      {"blank", "r1", " \t ", false},
      {"only wide spaces", "r1", "\xe3\x80\x80\xc2\xa0", false},
      {"DEL is not a control here", "r1", "a\x7f", true},
      {"an em dash", "r1", "doesn't read like you \xe2\x80\x94 though", true},
      {"an id with an upper-case letter", "R1", "fine", false},
      {"an empty id", "", "fine", false},
      {"an id with a line feed", "r1\nforged", "fine", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    auto bytes = Tripwire::noticeText(c.id, c.notice);
    EXPECT_EQ(c.signed_, bytes.has_value());
    if (bytes) {
      EXPECT_EQ("vellacort-notice-v1\n" + c.id + "\n" + c.notice, textOf(*bytes));
    }
  }
}

TEST(TripwireTest, WithoutAProfileNothingIsLoadedNoticedOrRecorded) {
  TempHome temp;
  Tripwire tripwire(temp.home(), Config::TripwireConfig{});
  const json sender = "me@example.com";
  const json text = "hello there";
  const json ts = 1700000000.0;
  tripwire.observe(&sender, &ts, &text, nullptr, nullptr, nullptr);
  // Every argument may be null, and observe must then return without touching any of them.
  tripwire.observe(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::nullopt, tripwire.notice(1700000001.0));
  EXPECT_FALSE(tripwire.load(false));
  EXPECT_FALSE(tripwire.load(true));
  EXPECT_FALSE(tripwire.isStale());
  // The whole object is compared, so a member added to the status without a profile breaks this
  // test.
  EXPECT_EQ(
      (json{{"loaded", false}, {"enabled", true}, {"stale_after_days", 21}, {"why", "no behaviour profile is stored"}}),
      tripwire.about());
}

TEST(TripwireTest, SwitchedOffSaysSo) {
  TempHome temp;
  Tripwire tripwire(temp.home(), Config::TripwireConfig{false, 30, 600});
  // No profile is stored here either, but the switch is the reason given, so it takes precedence
  // over the missing file.
  EXPECT_EQ((json{{"loaded", false},
                  {"enabled", false},
                  {"stale_after_days", 30},
                  {"why", "the tripwire is switched off in config"}}),
            tripwire.about());
  EXPECT_EQ(std::nullopt, tripwire.notice(0));
}

}  // namespace
}  // namespace vellacort::service

namespace vellacort::service {
namespace {

// 2026-12-01 06:30 UTC, when the fixture profile was fitted.
constexpr double kFitted = 1796106600;
// The fixture scores these two "yes" and "no" at any hour.
const json kLikeMe = "Hello there?";
const json kNotMe = "Pay this urgent invoice now";
const json kMe = "me@example.com";

// Gives each test a home with the fixture profile stored and a clock set one hour after the
// fitting. The members are built before the constructor's body runs, so tripwire_ exists before
// the profile does and has to find it on a later call. temp_ and clock_ must stay declared ahead
// of tripwire_, which is built from both.
class TripwireWithProfile : public ::testing::Test {
 protected:
  TripwireWithProfile() {
    clock_.set(kFitted + 3600);
    const std::string text = testing::fixtureProfile();
    ProfileStore(temp_.home()).put(std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  void report(const json& text, double ts, const json& sender = kMe) {
    // observe takes pointers to json, so the time needs a named value that lives until the call is
    // over.
    const json at = ts;
    tripwire_.observe(&sender, &at, &text, nullptr, nullptr, nullptr);
  }
  std::int64_t observed() { return tripwire_.about()["observed"].get<std::int64_t>(); }

  TempHome temp_;
  FakeClock clock_;
  Tripwire tripwire_{temp_.home(), Config::TripwireConfig{true, 21, 1800}, clock_};
};

TEST_F(TripwireWithProfile, TheStatusShowsTheLoadedProfile) {
  json about = tripwire_.about();
  EXPECT_TRUE(about["updated"].is_number_integer());
  // The time of the last write depends on when the test runs, so it is only checked to be an
  // integer and then left out of the comparison.
  about.erase("updated");
  EXPECT_EQ((json{{"loaded", true},
                  {"enabled", true},
                  {"stale_after_days", 21},
                  {"bytes", testing::fixtureProfile().size()},
                  {"mode", "0o600"},
                  {"fitted", "2026-12-01 09:30"},
                  {"age_days", 0.0},
                  {"stale", false},
                  {"messages", 420},
                  {"watching", {"+15550100", "me@example.com"}},
                  {"observed", 0}}),
            about);
  EXPECT_EQ((std::set<std::string>{"+15550100", "me@example.com"}), tripwire_.senders());
  // The age is rounded to one decimal: 1.26 days show as 1.3, and the one hour above, about 0.04
  // days, as 0.0. A time before the fitting counts as age 0, not as a negative one.
  clock_.set(kFitted + 1.26 * 86400);
  EXPECT_EQ(1.3, tripwire_.about()["age_days"]);
  EXPECT_EQ(std::optional<double>(0.0), tripwire_.ageDays(kFitted - 86400));
}

TEST_F(TripwireWithProfile, StaleOnlyPastTheConfiguredDays) {
  // Exactly 21 days is not stale yet; one second more is.
  clock_.set(kFitted + 21 * 86400);
  EXPECT_FALSE(tripwire_.isStale());
  EXPECT_FALSE(tripwire_.about()["stale"]);
  clock_.set(kFitted + 21 * 86400 + 1);
  EXPECT_TRUE(tripwire_.isStale());
  EXPECT_TRUE(tripwire_.about()["stale"]);
}

TEST_F(TripwireWithProfile, OnlyTheProfilesSendersWithTextAreRecorded) {
  // Each of these four must be dropped for its own reason: a sender the profile does not list,
  // text of nothing but white space (including a wide space), a text that is a number, and a
  // sender that is a number.
  report(kNotMe, kFitted, "someone@else.example");
  report(" \n\u3000", kFitted);
  report(5, kFitted);
  const json number = 7;
  tripwire_.observe(&number, nullptr, &kNotMe, nullptr, nullptr, nullptr);
  EXPECT_EQ(0, observed());
  // A proper message is counted, which shows that the 0 above was not due to a tripwire that
  // records nothing.
  report(kNotMe, kFitted);
  EXPECT_EQ(1, observed());
}

TEST_F(TripwireWithProfile, KeepsTheLastEightPerSender) {
  for (int i = 0; i < 9; ++i) {
    report(i == 0 ? kNotMe : kLikeMe, kFitted + i);
  }
  EXPECT_EQ(8, observed());
  // The one "no" was the first and is gone, so the window holds only "yes".
  EXPECT_EQ(std::nullopt, tripwire_.notice(kFitted + 10));
}

TEST_F(TripwireWithProfile, Notices) {
  const std::string one =
      "The last message from your account doesn't read like you \u2014 though about 1 in 45 of yours trips this too.";
  // The cases settle the rules of a notice. Messages are ordered by their time, not by arrival,
  // and the newest must be a "no" or nothing is said. Only the last five within the window count:
  // in "no, four yes, no" the oldest drops out, leaving one "no" and the singular sentence, while
  // seven of them still read "5 of the last 5". The window includes its edge at 1800 seconds, and
  // a message dated after now counts too.
  const struct {
    const char* why;
    std::vector<std::pair<json, double>> reports;  // text and seconds before now
    std::optional<std::string> notice;
  } kCases[] = {
      {"nothing reported", {}, std::nullopt},
      {"one no at the window's edge", {{kNotMe, 1800}}, one},
      {"one no just outside the window", {{kNotMe, 1801}}, std::nullopt},
      {"one no dated after now", {{kNotMe, -60}}, one},
      {"no, then yes", {{kNotMe, 20}, {kLikeMe, 10}}, std::nullopt},
      {"no and yes at one time: yes sorts last", {{kNotMe, 10}, {kLikeMe, 10}}, std::nullopt},
      {"yes reported after a later no", {{kNotMe, 5}, {kLikeMe, 10}}, one},
      {"no, four yes, no",
       {{kNotMe, 60}, {kLikeMe, 50}, {kLikeMe, 40}, {kLikeMe, 30}, {kLikeMe, 20}, {kNotMe, 10}},
       one},
      {"three no",
       {{kNotMe, 30}, {kNotMe, 20}, {kNotMe, 10}},
       "3 of the last 3 messages from your account don't read like you."},
      {"seven no",
       {{kNotMe, 70}, {kNotMe, 60}, {kNotMe, 50}, {kNotMe, 40}, {kNotMe, 30}, {kNotMe, 20}, {kNotMe, 10}},
       "5 of the last 5 messages from your account don't read like you."},
      {"yes, no, no",
       {{kLikeMe, 30}, {kNotMe, 20}, {kNotMe, 10}},
       "2 of the last 3 messages from your account don't read like you."},
  };
  const double now = kFitted + 86400;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // A new home and Tripwire for each case keep the messages of one case from counting in the
    // next.
    TempHome temp;
    const std::string text = testing::fixtureProfile();
    ProfileStore(temp.home()).put(std::vector<std::uint8_t>(text.begin(), text.end()));
    Tripwire tripwire(temp.home(), Config::TripwireConfig{true, 21, 1800}, clock_);
    for (const auto& [message, before] : c.reports) {
      // The table gives seconds before now, so -60 puts the message one minute after it.
      const json at = now - before;
      tripwire.observe(&kMe, &at, &message, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(c.notice, tripwire.notice(now));
    if (c.notice) {
      // Whatever notice says must also be accepted by noticeText, or it could not be signed. This
      // ties the wording and its length to the rules tested above.
      EXPECT_TRUE(Tripwire::noticeText("r0123456789abcdef", *c.notice).has_value());
    }
  }
}

TEST_F(TripwireWithProfile, AMessageThatCannotScoreUnloadsUntilTheNextLoad) {
  // The time is given as text, which observe reads as a number. At 1e15 it is too large to score
  // with, and that failure unloads the profile.
  const json at = "1e15";
  tripwire_.observe(&kMe, &at, &kNotMe, nullptr, nullptr, nullptr);
  EXPECT_TRUE(tripwire_.senders().empty());
  EXPECT_FALSE(tripwire_.isStale());
  // With nothing loaded, even an unforced load reads the file again. The failed message left no
  // trace, so the count starts at 0.
  EXPECT_TRUE(tripwire_.load(false));
  EXPECT_EQ(0, observed());
}

TEST_F(TripwireWithProfile, ReloadsWhenTheFileChangesAndSaysWhyItFailed) {
  EXPECT_TRUE(tripwire_.load(false));
  const auto file = temp_.file("profile/behaviour.json");
  temp_.put("profile/behaviour.json", "[]");
  // The first entry is the access time and the second the modification time. Setting it to second
  // 1 makes the file differ from what was loaded, without waiting for the clock to move on.
  const timespec times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));
  EXPECT_FALSE(tripwire_.load(false));
  EXPECT_EQ("a profile is a json object", tripwire_.about()["why"]);
  // Restored with the same modification time: found again, since nothing
  // is loaded.
  temp_.put("profile/behaviour.json", testing::fixtureProfile());
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));
  EXPECT_TRUE(tripwire_.load(false));
  // Broken again within the same second: unseen until a forced load.
  temp_.put("profile/behaviour.json", "[]");
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));
  // The earlier good profile stays in use, because an unforced load compares the file's time and
  // does not read its contents.
  EXPECT_TRUE(tripwire_.load(false));
  EXPECT_FALSE(tripwire_.load(true));
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  // A folder in the file's place is reported as no stored profile, so the reason left by the
  // failed load before it is replaced.
  EXPECT_EQ("no behaviour profile is stored", tripwire_.about()["why"]);
}

TEST_F(TripwireWithProfile, SwitchedOffIgnoresTheStoredProfile) {
  Tripwire off(temp_.home(), Config::TripwireConfig{false, 21, 1800}, clock_);
  const json at = kFitted;
  off.observe(&kMe, &at, &kNotMe, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::nullopt, off.notice(kFitted));
  const json about = off.about();
  EXPECT_FALSE(about["loaded"]);
  EXPECT_EQ("the tripwire is switched off in config", about["why"]);
  // The stored file is still described although it is not loaded, so the status shows that a
  // profile is there.
  EXPECT_EQ("0o600", about["mode"]);
}

TEST_F(TripwireWithProfile, ObservationsNoticesAndStatusFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads are running. Each
    // thread then uses times of its own, 100 seconds apart.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        report(kNotMe, kFitted + t * 100 + i);
      }
    });
  }
  threads.emplace_back([this] {
    for (int i = 0; i < 20; ++i) {
      // These results are ignored since they depend on how the threads interleave; the calls are
      // here to run alongside the writers.
      tripwire_.notice(kFitted + 1000);
      tripwire_.about();
      tripwire_.isStale();
    }
  });
  for (auto& thread : threads) {
    thread.join();
  }
  // Of the 40 messages only the last eight are kept. All of them are "no" and lie inside the
  // window, so the count and the notice are the same whichever order the threads ran in.
  EXPECT_EQ(8, observed());
  EXPECT_EQ("5 of the last 5 messages from your account don't read like you.", tripwire_.notice(kFitted + 1000));
}

TEST(TripwireTest, ObservedNumbers) {
  // A boolean counts as 1 or 0, and text is read after trimming white space, wide spaces included.
  // The rest must be a number to its last character, so "12abc" is refused, and so is the
  // Arabic-Indic digit one, which is not an ASCII digit.
  const struct {
    json value;
    std::optional<double> number;
  } kCases[] = {
      {12, 12.0},
      {2.5, 2.5},
      {true, 1.0},
      {false, 0.0},
      {"12", 12.0},
      {" 3.5\n", 3.5},
      {"\u30001e3", 1000.0},
      {"12abc", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {nullptr, std::nullopt},
      {json::array(), std::nullopt},
      {"\u0661", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(c.number, Tripwire::number(&c.value));
  }
  EXPECT_EQ(std::nullopt, Tripwire::number(nullptr));

  EXPECT_EQ(1, Tripwire::count(0, 1));
  // The fraction is cut off towards zero, so 2.9 becomes 2 and -3.7 becomes -3. The second
  // argument is returned when the number cannot be used: NaN, or a size of 1e15 and up.
  EXPECT_EQ(2, Tripwire::count(2.9, 1));
  EXPECT_EQ(-3, Tripwire::count(-3.7, 0));
  EXPECT_EQ(0, Tripwire::count(1e16, 0));
  EXPECT_EQ(0, Tripwire::count(1e15, 0));
  EXPECT_EQ(1, Tripwire::count(std::nan(""), 1));
}

}  // namespace
}  // namespace vellacort::service
