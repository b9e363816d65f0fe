/*
 * Feeds hand-built JSON replies to the static readers of Listings and compares the values that
 * come back. Each reader takes the whole reply and picks its own list out of it by key. The tests
 * pin down how forgiving the readers are: a field missing from a request or client falls back to a
 * default, while one entry of the wrong JSON kind makes the whole list read as empty. Sessions are
 * judged entry by entry, and an object without a usable name or time is dropped alone.
 */
#include "app/core/Listings.hpp"

#include <gtest/gtest.h>

namespace vellacort::app {
namespace {

using nlohmann::json;

TEST(ListingsTest, EntriesTakeTheirDefaultsForMissingKeys) {
  // An empty object still counts as an entry, so it shows every default at once; the full one
  // beside it proves that each key lands in its own member.
  const auto pending = Listings::pending({{"requests", json::array({json::object(),
                                                                    {{"id", "r1"},
                                                                     {"summary", "send a mail"},
                                                                     {"credential", "gmail"},
                                                                     {"expires_at", 1700000100},
                                                                     {"operation", "mail.send"}}})}});
  ASSERT_EQ(pending.size(), 2);
  EXPECT_EQ(pending[0], (Pending{"?", "a request", "", 0}));
  EXPECT_EQ(pending[1], (Pending{"r1", "send a mail", "gmail", 1700000100}));

  const auto clients = Listings::clients({{"clients", json::array({json::object(),
                                                                   {{"client", "claude"},
                                                                    {"agent", "Claude Code"},
                                                                    {"scope", "user"},
                                                                    {"at", 1700000000},
                                                                    {"live", true}}})}});
  ASSERT_EQ(clients.size(), 2);
  EXPECT_EQ(clients[0], (Client{}));
  EXPECT_EQ(clients[1], (Client{"claude", "Claude Code", "user", 1700000000, true}));
}

TEST(ListingsTest, AListOfTheWrongShapeReadsAsEmpty) {
  const struct {
    const char* why;
    json reply;
  } kCases[] = {
      {"missing", json::object()},
      {"not a list", {{"requests", "r1"}, {"clients", "c"}, {"lines", "a line"}, {"secrets", "s"}}},
      {"one entry of another kind",
       {{"requests", json::array({json::object(), 1})},
        {"clients", json::array({json::object(), "c"})},
        {"lines", json::array({"a line", 2})},
        {"secrets", json::array({{{"name", "a"}, {"signed_in_at", 1}}, "b"})}}},
      {"a failed call", json()},
  };
  // All four readers run on the same reply, which is why the cases spoil each key at once. The
  // last case is JSON null, which has no keys to look up.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(Listings::pending(c.reply).isEmpty());
    EXPECT_TRUE(Listings::clients(c.reply).isEmpty());
    EXPECT_TRUE(Listings::journal(c.reply).isEmpty());
    EXPECT_TRUE(Listings::sessions(c.reply).isEmpty());
  }
  // A good list, so the empty results above cannot come from a reader that returns nothing
  // whatever it is given.
  EXPECT_EQ(Listings::journal({{"lines", {"one", "two"}}}), (QStringList{"one", "two"}));
}

TEST(ListingsTest, SessionsNeedANameAndAWholeSignInTime) {
  const json reply = {{"secrets", json::array({
                                      {{"name", "github"}},                             // no session
                                      {{"name", "x"}, {"signed_in_at", "1700000000"}},  // time as text
                                      {{"signed_in_at", 1700000000}},                   // no name
                                      {{"name", "site"}, {"signed_in_at", 100}, {"expires_by", "soon"}},
                                      {{"name", "shop"}, {"signed_in_at", 50}, {"expires_by", 900}},
                                      {{"name", "shop"}, {"signed_in_at", 60}},  // replaces
                                  })}};
  const auto sessions = Listings::sessions(reply);
  ASSERT_EQ(sessions.size(), 2);
  // A text expiry costs the entry only its expiry, not its place.
  EXPECT_EQ(sessions.value("site"), (Session{100, std::nullopt}));
  // The later entry replaces the earlier one whole: 900 does not survive beside the new time of
  // 60.
  EXPECT_EQ(sessions.value("shop"), (Session{60, std::nullopt}));
  EXPECT_EQ(Listings::sessions({{"secrets", json::array({{{"name", "a"}, {"signed_in_at", 1}, {"expires_by", 9}}})}})
                .value("a"),
            (Session{1, 9}));
}

}  // namespace
}  // namespace vellacort::app
