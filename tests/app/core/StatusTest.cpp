/*
 * Feeds hand-written JSON replies to Status::from and checks the fields that come out, then checks
 * the sentence awayRoad builds from those fields. Parsing is forgiving: a missing or mistyped key
 * gives a default instead of an error, so the tables pair odd replies with the value that must
 * result. The fields can be changed after parsing, and some tests step one parsed value through
 * several states to watch the sentence follow. Each test makes its own replies, so the tests share
 * no state and need no order.
 */
#include "app/core/Status.hpp"

#include <gtest/gtest.h>

#include <QDateTime>

namespace vellacort::app {
namespace {

using nlohmann::json;

// Every field takes its default; with no list of phones, the answer is one
// the app does not read, which no default may pass for.
TEST(StatusTest, AnOkReplyWithNothingElseTakesEveryDefault) {
  const Status status = Status::from({{"ok", true}});
  // The whole value is compared, so a field that from() fills differently from unknown() fails
  // here until it is listed. For a bare reply, running and unread are the two that differ.
  Status expected = Status::unknown();
  expected.running = true;
  expected.unread = true;
  EXPECT_EQ(status, expected);
  // Pinned by hand as well: the comparison above would still pass if from() and unknown() moved to
  // the same wrong default.
  EXPECT_EQ(status.maxPhones, 1);
  EXPECT_FALSE(status.build.has_value());
  EXPECT_TRUE(status.phones.isEmpty());
}

// A phone's name kept before names were cleaned as phones pair is shown as
// one line that reads as it was meant to.
TEST(StatusTest, APhonesNameIsShownWithoutControlsOrDirectionMarks) {
  // Characters are not all treated alike. A newline becomes a space, while direction marks and the
  // zero-width space vanish and leave "Annphone". Joiners stay, since the emoji would fall apart
  // without them. A name with nothing left to read becomes "phone", the word a device without a
  // name also gets.
  const struct {
    const char* why;
    std::string stored;
    QString shown;
  } kCases[] = {
      {"a plain name", "Ann's phone", "Ann's phone"},
      {"a right-to-left override", "Ann\u202Eenohp s", "Annenohp s"},
      {"a newline", "Ann's\nphone", "Ann's phone"},
      {"isolates, a mark and a zero-width space", "\u2067Ann\u2069\u200E\u200Bphone", "Annphone"},
      {"an emoji joined by zero-width joiners", "\U0001F468\u200D\U0001F469 phone",
       QString::fromUtf8("\U0001F468\u200D\U0001F469 phone")},
      {"nothing but what hides", "\u202E\n", "phone"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const Status status =
        Status::from({{"ok", true}, {"devices", json::array({{{"device_id", "d1"}, {"name", c.stored}}})}});
    // Asserted, not expected: with an empty list the next line would index past its end.
    ASSERT_EQ(status.phones.size(), 1);
    EXPECT_EQ(status.phones[0].name, c.shown);
  }
}

TEST(StatusTest, AFullReplyIsReadFieldByField) {
  const json reply = {
      {"ok", true},
      {"daemon_id", "vellacort-0011aabb"},
      {"host", "desk"},
      {"fingerprint", "1a2b-3c4d-5e6f-7a8b"},
      {"fingerprint_pq", "9999-8888-7777-6666"},
      {"devices",
       json::array(
           {{{"device_id", "d1"}, {"name", "Ann's phone"}, {"fingerprint", "f1"}, {"cloud", true}, {"sealed", true}},
            {{"device_id", "d2"}}})},
      {"secrets", {"github", "gmail"}},
      {"pending", 2},
      {"credentials_held", 1},
      {"listen", {"auto"}},
      {"addresses", {"192.168.1.4:8645", "10.0.0.2:8645"}},
      {"listen_port", 8645},
      {"max_phones", 3},
      {"cloud", {{"enabled", true}, {"connected", false}, {"error", "no account"}}},
      {"build", 42},
  };
  const Status status = Status::from(reply);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.daemonID, "vellacort-0011aabb");
  EXPECT_EQ(status.host, "desk");
  EXPECT_EQ(status.fingerprint, "1a2b-3c4d-5e6f-7a8b");
  EXPECT_EQ(status.fingerprintPQ, "9999-8888-7777-6666");
  ASSERT_EQ(status.phones.size(), 2);
  EXPECT_EQ(status.phones[0], (Phone{"d1", "Ann's phone", "f1", true, true, {}}));
  // The second device carries an id alone, so this line pins what a phone gets for each key its
  // entry leaves out.
  EXPECT_EQ(status.phones[1], (Phone{"d2", "phone", "", false, false, {}}));
  EXPECT_EQ(status.secrets, (QStringList{"github", "gmail"}));
  EXPECT_EQ(status.pending, 2);
  EXPECT_EQ(status.credentialsHeld, 1);
  // The resolved addresses are shown, never the configured "auto".
  EXPECT_EQ(status.listen, (QStringList{"192.168.1.4:8645", "10.0.0.2:8645"}));
  // The names cross between reply and struct: the key "addresses" fills listen, and the key
  // "listen" fills listenSet.
  EXPECT_EQ(status.listenSet, (QStringList{"auto"}));
  EXPECT_EQ(status.listenPort, 8645);
  EXPECT_EQ(status.maxPhones, 3);
  EXPECT_TRUE(status.cloudEnabled);
  EXPECT_FALSE(status.cloudConnected);
  EXPECT_EQ(status.cloudTrouble, "no account");
  // build is an optional, and an empty one never equals 42, so this also proves that it was set.
  EXPECT_EQ(status.build, 42);
  // No key in the reply speaks of installed, so even a full reply leaves it false.
  EXPECT_FALSE(status.installed);
}

// A wrong type is never converted: "3" does not become 3, 2.5 is not cut to 2, and 1 is not true.
// Lists are all or nothing, so one bad element empties the list instead of being skipped. A
// max_phones of 0 is a proper number and is kept; the default of 1 is for a missing or mistyped
// one.
TEST(StatusTest, AValueOfAnotherTypeTakesTheDefault) {
  const struct {
    const char* why;
    // json::array is spelled out where a list is meant, because nlohmann turns a braced list of
    // pairs that start with a string into an object. The case "devices as an object" relies on
    // that.
    json reply;
    std::function<bool(const Status&)> holds;
  } kCases[] = {
      {"a device that is no object empties the list",
       {{"devices", json::array({{{"device_id", "d1"}}, "d2"})}},
       [](const Status& s) { return s.phones.isEmpty(); }},
      {"devices as an object",
       {{"devices", {{"device_id", "d1"}}}},
       [](const Status& s) { return s.phones.isEmpty(); }},
      {"a secret that is no text empties the list",
       {{"secrets", json::array({"a", 1})}},
       [](const Status& s) { return s.secrets.isEmpty(); }},
      {"pending as text", {{"pending", "3"}}, [](const Status& s) { return s.pending == 0; }},
      {"pending with a fraction", {{"pending", 2.5}}, [](const Status& s) { return s.pending == 0; }},
      {"max_phones missing is 1", json::object(), [](const Status& s) { return s.maxPhones == 1; }},
      {"max_phones as text is 1", {{"max_phones", "4"}}, [](const Status& s) { return s.maxPhones == 1; }},
      {"max_phones 0 is read as 0", {{"max_phones", 0}}, [](const Status& s) { return s.maxPhones == 0; }},
      {"build as text is none", {{"build", "12"}}, [](const Status& s) { return !s.build.has_value(); }},
      {"cloud that is no object",
       {{"cloud", true}},
       [](const Status& s) { return !s.cloudEnabled && !s.cloudConnected && s.cloudTrouble.isEmpty(); }},
      {"cloud flags as numbers",
       {{"cloud", {{"enabled", 1}, {"connected", 1}}}},
       [](const Status& s) { return !s.cloudEnabled && !s.cloudConnected; }},
      {"host as a number", {{"host", 5}}, [](const Status& s) { return s.host.isEmpty(); }},
      {"addresses missing", {{"listen", {"auto"}}}, [](const Status& s) { return s.listen.isEmpty(); }},
      {"a device's flags as text",
       {{"devices", json::array({{{"cloud", "yes"}, {"sealed", "true"}}})}},
       [](const Status& s) { return s.phones.size() == 1 && !s.phones[0].cloud && !s.phones[0].sealed; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const Status status = Status::from(c.reply);
    // None of these replies has an "ok" key, yet running must be true: having a reply to parse is
    // enough.
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(c.holds(status));
  }
}

TEST(StatusTest, TheAwayRoadSaysHowPhonesReachThisComputer) {
  Status status = Status::from({{"ok", true}});
  EXPECT_EQ(status.awayRoad(), "off — phones reach this computer on your own network");
  status.cloudEnabled = true;
  EXPECT_EQ(status.awayRoad(), "dialing · cloud folder — no answer yet");
  status.cloudTrouble = "the account is not signed in";
  EXPECT_EQ(status.awayRoad(), "dialing · cloud folder — the account is not signed in");
  // cloudTrouble is still set from the step before, so this shows that being connected outranks an
  // old trouble.
  status.cloudConnected = true;
  EXPECT_EQ(status.awayRoad(), "connected · cloud folder");
}

// A service with no cloud folder refuses the road: the line says no folder
// is set and what to set, not that the road is dialing.
TEST(StatusTest, TheAwayRoadOfAServiceWithNoCloudFolderSaysNoneIsSet) {
  const Status status = Status::from(
      {{"ok", true},
       {"cloud",
        {{"enabled", true},
         {"connected", false},
         {"folder", nullptr},
         {"error",
          "the cloud folder is unavailable: no cloud folder is set; set VELLACORT_CLOUD_DIR to a folder your phone "
          "also reaches"}}}});
  // The service's error is reshaped, not quoted: the words up to the colon go, and the semicolon
  // becomes a dash before the advice.
  EXPECT_EQ(status.awayRoad(),
            "off · no cloud folder is set — set VELLACORT_CLOUD_DIR to a folder your phone also reaches");
  // A folder that is set but out of reach is dialed; a service too old to
  // name its folder is taken as dialing too.
  for (const nlohmann::json& folder : {nlohmann::json("/media/away/cloud"), nlohmann::json()}) {
    nlohmann::json cloud = {
        {"enabled", true}, {"connected", false}, {"error", "the cloud folder is unavailable: the folder went away"}};
    // The null in the loop means that the key is left out. Storing it would give the null folder
    // of the first reply, which reads as "off".
    if (!folder.is_null()) {
      cloud["folder"] = folder;
    }
    EXPECT_EQ(Status::from({{"ok", true}, {"cloud", cloud}}).awayRoad(),
              "dialing · cloud folder — the cloud folder is unavailable: the folder went away");
  }
}

// No phone reaches a service that does not answer, by any road, whatever
// its last answer said of the cloud.
TEST(StatusTest, APhonesRecoverySaysWhatWrongCodesDidAndWhatThePersonCanDo) {
  const std::int64_t until = 1766000000;
  // Formatted in local time, so the expected text holds in whatever time zone the test runs.
  const QString clock = QDateTime::fromSecsSinceEpoch(until).toString(QStringLiteral("HH:mm"));
  const QString locked = QStringLiteral(
      "Recovery locked: too many wrong codes named this phone, so none of its codes opens it now. To use it again, "
      "forget it and pair it again.");
  const QString paused = QStringLiteral("Recovery paused until ") + clock +
                         QStringLiteral(
                             " after many wrong codes. Your phone's own recovery still works; or forget it and pair "
                             "it again.");
  const struct {
    const char* why;
    // The lock sits in a device's own entry, but the pause sits at the top of the reply and has to
    // be carried down into the phone.
    json reply;
    QString recovery;
  } kCases[] = {
      {"neither", {{"devices", json::array({{{"device_id", "d1"}, {"recovery_locked", false}}})}}, QString()},
      {"locked", {{"devices", json::array({{{"device_id", "d1"}, {"recovery_locked", true}}})}}, locked},
      {"paused", {{"devices", json::array({{{"device_id", "d1"}}})}, {"recovery_paused_until", until}}, paused},
      {"locked and paused: the lock is what the person must act on",
       {{"devices", json::array({{{"device_id", "d1"}, {"recovery_locked", true}}})}, {"recovery_paused_until", until}},
       locked},
      {"a pause that is not a whole number is none",
       {{"devices", json::array({{{"device_id", "d1"}}})}, {"recovery_paused_until", "later"}},
       QString()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const Status status = Status::from(c.reply);
    ASSERT_EQ(1, status.phones.size());
    EXPECT_EQ(c.recovery, status.phones[0].recovery);
  }
}

TEST(StatusTest, AServiceThatDoesNotAnswerHasNoAwayRoad) {
  EXPECT_EQ(Status::unknown().awayRoad(), "");
  Status status = Status::from({{"ok", true}, {"cloud", {{"enabled", true}, {"connected", true}}}});
  // Both cloud flags stay true, so the empty line can only come from running.
  status.running = false;
  EXPECT_EQ(status.awayRoad(), "");
}

}  // namespace
}  // namespace vellacort::app
