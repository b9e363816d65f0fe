#include "service/tripwire/Tripwire.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;

std::string textOf(const crypto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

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
  EXPECT_EQ("vellacort-notice-v1\nr0123456789abcdef\n" + sentence, textOf(*bytes));
}

TEST(TripwireTest, NoticeTextTable) {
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
  tripwire.observe(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::nullopt, tripwire.notice(1700000001.0));
  EXPECT_FALSE(tripwire.load(false));
  EXPECT_FALSE(tripwire.load(true));
  EXPECT_FALSE(tripwire.isStale());
  EXPECT_EQ((json{{"loaded", false}, {"enabled", true}, {"stale_after_days", 21}, {"why", ""}}), tripwire.about());
}

TEST(TripwireTest, SwitchedOffSaysSo) {
  TempHome temp;
  Tripwire tripwire(temp.home(), Config::TripwireConfig{false, 30, 600});
  EXPECT_EQ((json{{"loaded", false},
                  {"enabled", false},
                  {"stale_after_days", 30},
                  {"why", "the tripwire is switched off in config"}}),
            tripwire.about());
  EXPECT_EQ(std::nullopt, tripwire.notice(0));
}

}  // namespace
}  // namespace vellacort::service
