/*
 * Compares the text that StatusLines::render makes from the service's JSON reply with the wanted
 * lines, word for word. Two tests compare the complete output, for a reply with nothing in it and
 * for a full one. The table tests give a small reply and keep just the lines of one section, since
 * the sections they leave out still print their fallback lines. The cloud section has a table of
 * its own, because its text depends on several keys of the reply at once. The last test checks the
 * shared layout, a label padded to ten characters.
 */
#include "service/program/StatusLines.hpp"

#include <gtest/gtest.h>

#include "service/base/Journal.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// The two phone constants are one sentence broken over two lines. The second opens with ten spaces
// in place of a label, so a filter on "phone" finds the first alone.
const char* const kNoPhone1 = "phone     nothing is bound on this network — a phone in this room";
const char* const kNoPhone2 = "          reaches this computer through the cloud folder or not at all";
// With no phone paired the label is "devices"; a paired phone gets a line of its own labelled
// "device". The prefix "devices" therefore picks out this fallback, while "device" would match
// both.
const char* const kNoDevices = "devices   none paired — run `vellacort-service pair`";
const char* const kCloudOff = "cloud     off — the phone reaches this computer on your own network and nowhere else";
const char* const kNoTripwire =
    "tripwire  no profile — nothing warns you when a request arrives off the back of a message that reads wrong";

// The whole list is compared, so this also fixes the order of the sections, and that journal,
// recovery, damaged and approvals lines are left out when the reply has no keys for them.
TEST(StatusLinesTest, AnEmptyReplyRendersEveryFallback) {
  const Lines expected = {"daemon    ?",
                          "identity  (no key yet — pair once)",
                          kNoPhone1,
                          kNoPhone2,
                          "requests  pending 0, credentials held 0",
                          kNoDevices,
                          kCloudOff,
                          kNoTripwire};
  EXPECT_EQ(expected, StatusLines::render(json::object()));
  // In nlohmann::json, at() and value() with a key throw on an array, so render has to take a
  // reply of the wrong type as one without keys instead of letting an exception out.
  EXPECT_EQ(expected, StatusLines::render(json::array()));  // not even an object
}

TEST(StatusLinesTest, AFullReply) {
  // Several values are here to show that they stay out of the text: the container, the phone's
  // second fingerprint, the "all" entry and the whole of last24h, whose count of 99 would
  // otherwise add a line.
  const json reply = json::parse(R"({
    "daemon_id": "vellacort-0a1b2c3d", "host": "studio", "fingerprint": "1a2b-3c4d-5e6f-7a8b",
    "addresses": ["192.168.1.20:8645", "10.0.0.2:8645"], "pending": 2, "credentials_held": 1,
    "devices": [{"name": "Ada's phone", "device_id": "d1", "fingerprint": "aaaa-bbbb-cccc-dddd",
                 "fingerprint_pq": "eeee-ffff-0000-1111", "recovery_left": 1, "cloud": true}],
    "cloud": {"enabled": true, "connected": true, "container": "iCloud.app.vellacort", "error": "",
              "folder": "/home/ada/Sync/vellacort"},
    "tripwire": {"loaded": true, "fitted": "2025-01-02", "stale": false},
    "chain": {"last50": {"lan": {"count": 12, "p50": 2100, "p95": 5400, "machinery_p50": 300, "machinery_p95": 800},
                         "cloud": {"count": 3, "p50": 4100, "p95": 9000, "machinery_p50": 1200, "machinery_p95": 2500},
                         "all": {"count": 15}},
              "last24h": {"lan": {"count": 99}}}})");
  // One recovery code left takes the singular. "away ok" needs both the phone's own cloud flag and
  // a connected cloud. The two machinery numbers share one unit, so 300 and 800 become 300/800ms.
  const Lines expected = {
      "daemon    vellacort-0a1b2c3d on studio",
      "identity  1a2b-3c4d-5e6f-7a8b",
      "phone     192.168.1.20:8645, 10.0.0.2:8645",
      "requests  pending 2, credentials held 1",
      "device    Ada's phone — aaaa-bbbb-cccc-dddd (1 recovery code left, post-quantum keys, away ok)",
      "cloud     /home/ada/Sync/vellacort — connected; the phone is rung through the cloud folder",
      "tripwire  fitted 2025-01-02",
      "approvals at home: p50 2100ms, p95 5400ms over 12 (machinery 300/800ms — the rest is a thumb)",
      "approvals away: p50 4100ms, p95 9000ms over 3 (machinery 1200/2500ms — the rest is a thumb)",
  };
  EXPECT_EQ(expected, StatusLines::render(reply));
}

// linesOf renders `reply` and gives the lines that start with `label`.
std::vector<std::string> linesOf(const json& reply, const std::string& label) {
  Lines out;
  for (const auto& line : StatusLines::render(reply)) {
    // The match is on a bare prefix: "device" also takes "devices" lines, and ten spaces take
    // every continuation line, whichever section it belongs to.
    if (line.starts_with(label)) {
      out.push_back(line);
    }
  }
  return out;
}

// A value of the wrong type reads as if it were missing: pending "3" prints 0, and an enabled flag
// given as text leaves the cloud off. A lock replaces the count of codes left, even when 10
// remain. A fingerprint_pq of "-" prints classical keys, while a missing one prints post-quantum
// keys.
TEST(StatusLinesTest, SectionsReadTheirKeys) {
  const struct {
    const char* why;
    json reply;
    // A prefix for linesOf, which may also be the bare indent of ten spaces, as in the case that
    // looks at the advice below a locked phone. That case gives an address because the phone
    // fallback has an indented line too, which the same prefix would pick up.
    const char* label;
    // An empty list means that no line with the prefix may appear. Times are built with
    // Journal::stamp, so the cases don't repeat its format. lost_before_start is a part of
    // lines_lost, not an addition: 9 and 7 print as 9 lines, 7 of them earlier.
    Lines lines;
  } kCases[] = {
      {"an empty host adds nothing", {{"daemon_id", "d"}, {"host", ""}}, "daemon", {"daemon    d"}},
      {"a daemon id that is not text", {{"daemon_id", 5}, {"host", "h"}}, "daemon", {"daemon    ? on h"}},
      {"an empty fingerprint", {{"fingerprint", ""}}, "identity", {"identity  (no key yet — pair once)"}},
      {"addresses with a number count as none", {{"addresses", {"1.2.3.4:1", 5}}}, "phone", {kNoPhone1}},
      {"counts that are not whole numbers are 0",
       {{"pending", "3"}, {"credentials_held", 1.5}},
       "requests",
       {"requests  pending 0, credentials held 0"}},
      {"a device with 0 codes, classical keys, cloud off: no away note",
       {{"devices",
         {{{"name", "p"}, {"fingerprint", "f"}, {"fingerprint_pq", "-"}, {"recovery_left", 0}, {"cloud", true}}}},
        {"cloud", {{"enabled", false}}}},
       "device",
       {"device    p — f (0 recovery codes left, classical keys)"}},
      {"no name and no id is a phone with no fingerprint",
       {{"devices", {json::object()}}},
       "device",
       {"device    phone — ? (0 recovery codes left, post-quantum keys)"}},
      {"an empty name falls back to the id",
       {{"devices", {{{"name", ""}, {"device_id", "d7"}, {"recovery_left", 3}}}}},
       "device",
       {"device    d7 — ? (3 recovery codes left, post-quantum keys)"}},
      {"a device without its cloud key while the cloud is connected",
       {{"devices", {{{"name", "p"}, {"cloud", false}}}}, {"cloud", {{"enabled", true}, {"connected", true}}}},
       "device",
       {"device    p — ? (0 recovery codes left, post-quantum keys, LAN only — open the app at home once)"}},
      {"a device with its cloud key while the cloud is down",
       {{"devices", {{{"name", "p"}, {"cloud", true}}}}, {"cloud", {{"enabled", true}, {"connected", false}}}},
       "device",
       {"device    p — ? (0 recovery codes left, post-quantum keys, away down — see the cloud line)"}},
      {"a device whose recovery wrong codes locked says so instead of its codes left",
       {{"devices", {{{"name", "p"}, {"recovery_left", 10}, {"recovery_locked", true}}}}},
       "device",
       {"device    p — ? (recovery locked by wrong codes, post-quantum keys)"}},
      {"a locked device says what the person can do",
       {{"addresses", {"10.0.0.2:8645"}}, {"devices", {{{"name", "p"}, {"recovery_locked", true}}}}},
       "          ",
       {"          too many wrong recovery codes named this phone, so none of its codes opens it now;",
        "          to use this phone again, forget it and pair it again"}},
      {"a lock that is not a flag is no lock",
       {{"devices", {{{"name", "p"}, {"recovery_left", 2}, {"recovery_locked", "yes"}}}}},
       "device",
       {"device    p — ? (2 recovery codes left, post-quantum keys)"}},
      {"a pause of recoveries naming no phone gives its end",
       {{"recovery_paused_until", 1766000000}},
       "recovery",
       {"recovery  paused until " + service::Journal::stamp(1766000000) + " after many wrong codes naming no phone;"}},
      {"a pause that is not a whole number prints nothing", {{"recovery_paused_until", "soon"}}, "recovery", {}},
      {"a journal that is written says nothing", {{"journal", {{"writing", true}}}}, "journal", {}},
      {"a journal that cannot be written says since when, why, and what was lost",
       {{"journal",
         {{"writing", false},
          {"failing_since", 1766000000},
          {"reason", "No space left on device"},
          {"lines_lost", 3}}}},
       "journal",
       {"journal   cannot be written since " + service::Journal::stamp(1766000000) +
        " (No space left on device): 3 lines lost so far;"}},
      {"one line lost, no reason, no time",
       {{"journal", {{"writing", false}, {"lines_lost", 1}}}},
       "journal",
       {"journal   cannot be written: 1 line lost so far;"}},
      {"a journal that cannot be written says how many were lost before the start",
       {{"journal", {{"writing", false}, {"lines_lost", 9}, {"lost_before_start", 7}}}},
       "journal",
       {"journal   cannot be written: 9 lines lost so far (7 before the service last started);"}},
      {"a writing flag that is not a flag says nothing", {{"journal", {{"writing", "no"}}}}, "journal", {}},
      {"a damaged file set aside names where it went",
       {{"set_aside",
         {{{"file", "secrets.json"}, {"why", "undecodable"}, {"moved", "secrets.json.bad-1766000000"}},
          {{"file", "devices.json"}, {"why", "unreadable"}, {"moved", nullptr}}}}},
       "damaged",
       {"damaged   secrets.json (undecodable) was set aside as secrets.json.bad-1766000000; the service started "
        "without it",
        "damaged   devices.json (unreadable) could not be moved aside; the service started without it"}},
      {"set aside that is not a list of objects says nothing", {{"set_aside", {"secrets.json"}}}, "damaged", {}},
      {"devices holding a non-object count as none", {{"devices", {json::object(), 1}}}, "devices", {kNoDevices}},
      {"a cloud enabled as text is off", {{"cloud", {{"enabled", "true"}}}}, "cloud", {kCloudOff}},
      {"a stale profile without a fit date",
       {{"tripwire", {{"loaded", true}, {"stale", true}}}},
       "tripwire",
       {"tripwire  profile loaded, refit wanted"}},
      {"a tripwire not loaded", {{"tripwire", {{"loaded", false}, {"fitted", "x"}}}}, "tripwire", {kNoTripwire}},
      {"a road with count 0 prints nothing, a missing latency prints 0",
       {{"chain", {{"last50", {{"lan", {{"count", 0}}}, {"cloud", {{"count", 3}, {"p50", 1200}}}}}}}},
       "approvals",
       {"approvals away: p50 1200ms, p95 0ms over 3 (machinery 0/0ms — the rest is a thumb)"}},
      {"only last24h prints nothing", {{"chain", {{"last24h", {{"lan", {{"count", 5}}}}}}}}, "approvals", {}},
      {"a count that is not whole prints nothing",
       {{"chain", {{"last50", {{"lan", {{"count", 2.5}}}}}}}},
       "approvals",
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.lines, linesOf(c.reply, c.label));
  }
}

// The cloud line names the cloud folder the service uses, by the path its
// reply carries, or says that none is set; the store's container identifier
// in the reply is for files and peers, never shown.
TEST(StatusLinesTest, TheCloudLineNamesTheFolderNeverTheContainer) {
  const char* const kFolder = "/home/ada/Sync/vellacort";
  const char* const kUntil = "          until this clears the phone can only reach this computer from your own network";
  // Puts the container identifier into each case's reply, so that the search for it in the printed
  // lines has something to find if render ever shows it.
  const auto cloud = [](json state) {
    state["container"] = "iCloud.app.vellacort";
    return json{{"cloud", std::move(state)}};
  };
  const struct {
    const char* why;
    json reply;
    // A path here is written into the reply before rendering. Without one the reply keeps what the
    // case itself says, which may be no key, null, a number or an empty string; each of these has
    // to read as no folder set.
    std::optional<std::string> folder;
    // The folder in the line-break case has six characters: slash, a, line feed, b, backslash, c.
    // It prints as eight, because the line feed becomes a backslash and an n, and the backslash is
    // doubled. An empty error on a cloud that is not connected prints as "starting".
    Lines lines;
  } kCases[] = {
      {"connected, with a folder",
       cloud({{"enabled", true}, {"connected", true}, {"error", ""}}),
       kFolder,
       {"cloud     /home/ada/Sync/vellacort — connected; the phone is rung through the cloud folder"}},
      {"connected, its changes looked for, not heard",
       cloud({{"enabled", true}, {"connected", true}, {"error", ""}, {"watch", "changes are looked for: why"}}),
       kFolder,
       {"cloud     /home/ada/Sync/vellacort — connected; the phone is rung through the cloud folder",
        "          changes are looked for: why"}},
      {"connected, no folder set here",
       cloud({{"enabled", true}, {"connected", true}}),
       std::nullopt,
       {"cloud     no cloud folder is set — connected; the phone is rung through the cloud folder"}},
      {"not connected, with a folder and an empty error",
       cloud({{"enabled", true}, {"connected", false}, {"error", ""}}),
       kFolder,
       {"cloud     /home/ada/Sync/vellacort — not connected (starting)", kUntil}},
      // The road's reason would say it again: the line says it once.
      {"not connected, no folder set, with the service's error",
       cloud({{"enabled", true}, {"error", "the cloud folder is unavailable: no cloud folder is set"}}),
       std::nullopt,
       {"cloud     no cloud folder is set; set VELLACORT_CLOUD_DIR to a folder your phone also reaches",
        "          until it is set the phone can only reach this computer from your own network"}},
      {"a connected flag that is not a flag reads as not connected",
       cloud({{"enabled", true}, {"connected", "yes"}, {"error", "no account"}}),
       kFolder,
       {"cloud     /home/ada/Sync/vellacort — not connected (no account)", kUntil}},
      {"off, whatever the folder", cloud({{"enabled", false}, {"connected", true}}), kFolder, {kCloudOff}},
      {"a folder the service says is null",
       cloud({{"enabled", true}, {"connected", true}, {"folder", nullptr}}),
       std::nullopt,
       {"cloud     no cloud folder is set — connected; the phone is rung through the cloud folder"}},
      {"a folder that is not text, or empty, is none",
       cloud({{"enabled", true}, {"connected", true}, {"folder", 7}}),
       std::nullopt,
       {"cloud     no cloud folder is set — connected; the phone is rung through the cloud folder"}},
      // A line break in the folder's name (and in the sentences that name
      // it) never splits the line: it is escaped, as is a backslash.
      {"a folder whose name holds a line break",
       cloud({{"enabled", true}, {"connected", false}, {"error", "the cloud folder /a\nb\\c is not there"}}),
       "/a\nb\\c",
       {"cloud     /a\\nb\\\\c — not connected (the cloud folder /a\\nb\\\\c is not there)", kUntil}},
      {"connected, a line break in what is not heard",
       cloud({{"enabled", true}, {"connected", true}, {"watch", "changes are looked for: /a\tb\x01"}}),
       "/a\tb",
       {"cloud     /a\\tb — connected; the phone is rung through the cloud folder",
        "          changes are looked for: /a\\tb\\x01"}},
      {"an empty folder is none",
       cloud({{"enabled", true}, {"connected", true}, {"folder", ""}}),
       std::nullopt,
       {"cloud     no cloud folder is set — connected; the phone is rung through the cloud folder"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Lines cloudLines;
    json reply = c.reply;
    if (c.folder) {
      reply["cloud"]["folder"] = *c.folder;
    }
    for (const auto& line : StatusLines::render(reply)) {
      EXPECT_EQ(std::string::npos, line.find("iCloud.app.vellacort")) << line;
      // These replies carry no addresses, so the phone fallback prints its own line indented by
      // ten spaces. The prefixes therefore go on past the indent into the first word; ten bare
      // spaces would collect that line as well.
      if (line.starts_with("cloud ") || line.starts_with("          until") || line.starts_with("          changes")) {
        cloudLines.push_back(line);
      }
    }
    EXPECT_EQ(c.lines, cloudLines);
  }
}

TEST(StatusLinesTest, EveryLineStartsWithAPaddedLabel) {
  // Chosen to bring out sections that an empty reply leaves silent, journal and approvals,
  // together with a device that has no fields and a cloud that is on but not connected.
  const json reply = json::parse(R"({"cloud": {"enabled": true}, "devices": [{}],
      "chain": {"last50": {"lan": {"count": 1}}}, "journal": {"writing": false}})");
  for (const auto& line : StatusLines::render(reply)) {
    SCOPED_TRACE(line);
    ASSERT_GE(line.size(), 10u);
    const std::string label = line.substr(0, 10);
    const auto end = label.find(' ');
    // After the first space in the column only spaces may follow. "device" has its first space at
    // 6 and passes, as does "approvals" with its space at 9. A continuation line is blank from 0
    // on and passes too, and npos allows a label that fills all ten characters. A line starting
    // "no key yet" would fail, because k follows the space at 2.
    EXPECT_TRUE(end == std::string::npos || label.find_first_not_of(' ', end) == std::string::npos);
  }
}

}  // namespace
}  // namespace vellacort::service
