/*
 * Checks how the configuration is read from JSON, defaulted, saved and changed in place. Reading
 * has two stages: a complete file with every type right is taken as written, and anything less is
 * read key by key, with a default for each key that does not fit. Most tests start from one
 * complete file and its matching Config, change a key or two on both sides and compare. A fake
 * random source makes the generated daemon id predictable, and a temporary home holds the files.
 */
#include "service/base/Config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "support/FakeRandom.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// complete is a file with all fourteen keys, none at its default.
json complete() {
  // Most numbers sit one above their default, such as 301 for 300 or 22 for 21, so a key that was
  // silently dropped shows up as a difference.
  return {
      {"daemon_id", "vellacort-0badf00d"},
      {"host", "studio"},
      {"listen", {"0.0.0.0"}},
      {"listen_port", 9000},
      {"expiry_s", 301},
      {"min_expiry_s", 121},
      {"max_expiry_s", 7201},
      {"pair_window_s", 301},
      {"redeem_grace_s", 601},
      {"credential_ttl_s", 121},
      {"require_sealed", false},
      {"max_phones", 2},
      {"cloud", {{"enabled", false}, {"container", "iCloud.example"}}},
      {"tripwire", {{"enabled", false}, {"stale_days", 22}, {"window_s", 1801}}},
  };
}

// The Config that complete() must read as. The two change together: a value edited in one alone
// breaks nearly every row below.
Config completeConfig() {
  Config c;
  c.daemonID = "vellacort-0badf00d";
  c.host = "studio";
  c.listen = {"0.0.0.0"};
  c.listenPort = 9000;
  c.expirySeconds = 301;
  c.minExpirySeconds = 121;
  c.maxExpirySeconds = 7201;
  c.pairWindowSeconds = 301;
  c.redeemGraceSeconds = 601;
  c.credentialTTLSeconds = 121;
  c.requireSealed = false;
  c.maxPhones = 2;
  // Enabled comes first, then the container; the next line takes enabled, stale days and the
  // window in seconds.
  c.cloud = {false, "iCloud.example"};
  c.tripwire = {false, 22, 1801};
  return c;
}

// The fake source gives 00 01 02 03 first: the first daemon id it makes.
constexpr const char* kFirstID = "vellacort-00010203";

// Works on its own copy and returns it, so calls can be nested to change several keys at once. A
// key that is already there is replaced.
json with(json base, const std::string& key, json value) {
  base[key] = std::move(value);
  return base;
}
// Used mostly to take out "host": one missing key is enough to make the file incomplete and have
// it read key by key.
json without(json base, const std::string& key) {
  base.erase(key);
  return base;
}

TEST(ConfigTest, ReadsStrictlyThenKeyByKey) {
  // Made from a fresh fake source, so its daemon id is the same one that parse makes in a case
  // that needs a new id.
  const Config defaults = [] {
    FakeRandom random;
    return Config::defaults(random);
  }();
  // Takes the Config by value, so each row changes a copy and states just what differs from the
  // complete one.
  auto edited = [&](Config c, auto change) {
    change(c);
    return c;
  };
  // The same value can end differently in the two stages. With all keys present, max_phones 0
  // stays 0; with "host" taken out as well, it becomes the default 1. A key of the wrong type also
  // leads to the second stage, but costs only itself: with the port written as text, expiry_s is
  // still 301. The number 18446744073709551615 is beyond a signed 64-bit integer, so that port
  // falls back to 8645.
  const struct {
    const char* why;
    std::string bytes;
    Config expected;
  } kCases[] = {
      {"a complete file is taken as written", complete().dump(), completeConfig()},
      {"strictly, max_phones 0 and an empty listen stand",
       with(with(complete(), "max_phones", 0), "listen", json::array()).dump(),
       edited(completeConfig(), [](Config& c) { c.maxPhones = 0, c.listen = {}; })},
      {"strictly, an empty daemon id stands", with(complete(), "daemon_id", "").dump(),
       edited(completeConfig(), [](Config& c) { c.daemonID = ""; })},
      {"leniently, max_phones 0 keeps its default", without(with(complete(), "max_phones", 0), "host").dump(),
       edited(completeConfig(),
              [&](Config& c) { c.maxPhones = 1, c.host = defaults.host, c.daemonID = "vellacort-0badf00d"; })},
      {"a port written as text keeps its default and nothing else is lost",
       with(complete(), "listen_port", "8645").dump(),
       edited(completeConfig(), [](Config& c) { c.listenPort = 8645; })},
      {"a single listen text becomes a list", with(without(complete(), "host"), "listen", "0.0.0.0").dump(),
       edited(completeConfig(), [&](Config& c) { c.host = defaults.host; })},
      {"an empty single listen text is taken", with(without(complete(), "host"), "listen", "").dump(),
       edited(completeConfig(), [&](Config& c) { c.host = defaults.host, c.listen = {""}; })},
      {"an empty listen list in an incomplete file keeps auto",
       with(without(complete(), "host"), "listen", json::array()).dump(),
       edited(completeConfig(), [&](Config& c) { c.host = defaults.host, c.listen = {"auto"}; })},
      {"a listen list holding a number keeps auto", with(without(complete(), "host"), "listen", {"a", 1}).dump(),
       edited(completeConfig(), [&](Config& c) { c.host = defaults.host, c.listen = {"auto"}; })},
      {"empty nested objects take their defaults",
       with(with(complete(), "cloud", json::object()), "tripwire", json::object()).dump(),
       edited(completeConfig(), [](Config& c) { c.cloud = {}, c.tripwire = {}; })},
      {"a null inside a nested object counts as missing",
       with(complete(), "tripwire", {{"enabled", false}, {"stale_days", nullptr}}).dump(),
       edited(completeConfig(),
              [](Config& c) {
                // The file's enabled value is kept, while the null stale_days and the absent
                // window_s take their defaults, not the 22 and 1801 of the complete file.
                c.tripwire = {false, 21, 1800};
              })},
      {"a nested key of the wrong type fails strictly and keeps its default leniently",
       with(complete(), "cloud", {{"enabled", "yes"}, {"container", "iCloud.example"}}).dump(),
       edited(completeConfig(), [](Config& c) { c.cloud.enabled = true; })},
      {"leniently an empty container keeps its default",
       with(without(complete(), "host"), "cloud", {{"container", ""}}).dump(),
       edited(completeConfig(), [&](Config& c) { c.host = defaults.host, c.cloud = {}; })},
      {"a cloud that is not an object keeps both defaults", with(complete(), "cloud", 1).dump(),
       edited(completeConfig(), [](Config& c) { c.cloud = {}; })},
      {"a key with other capitals is not recognised", with(without(complete(), "listen_port"), "Listen_port", 1).dump(),
       edited(completeConfig(), [](Config& c) { c.listenPort = 8645; })},
      {"0 and 1 are not booleans", with(complete(), "require_sealed", 0).dump(),
       edited(completeConfig(), [](Config& c) { c.requireSealed = true; })},
      {"a fractional number is not a whole number", with(complete(), "expiry_s", 30.5).dump(),
       edited(completeConfig(), [](Config& c) { c.expirySeconds = 300; })},
      {"a number past the 64-bit range is not taken", with(complete(), "listen_port", 18446744073709551615ull).dump(),
       edited(completeConfig(), [](Config& c) { c.listenPort = 8645; })},
      {"negative numbers are taken unbounded", with(without(complete(), "host"), "redeem_grace_s", -5).dump(),
       edited(completeConfig(), [&](Config& c) { c.host = defaults.host, c.redeemGraceSeconds = -5; })},
      {"an empty daemon id in an incomplete file is a fresh one",
       with(without(complete(), "host"), "daemon_id", "").dump(),
       edited(completeConfig(), [&](Config& c) { c.host = defaults.host, c.daemonID = kFirstID; })},
      {"a JSON list is the defaults", "[1, 2]", defaults},
      {"text that is not JSON is the defaults", "daemon_id = x", defaults},
      {"an empty file is the defaults", "", defaults},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // A new source for each case: one shared by all would have moved on, and the first id made
    // would no longer be kFirstID.
    FakeRandom random;
    const Config got = Config::parse(c.bytes, random);
    EXPECT_EQ(c.expected, got) << got.json().dump();
  }
}

// Every window is held within a century of zero as it is read, strictly
// or leniently, so a time plus any configured window stays in range.
TEST(ConfigTest, WindowsAreHeldWithinACentury) {
  constexpr std::int64_t kCentury = Config::kMaxWindowSeconds;
  // stale_days is counted in days, so its bound is the same span divided by the 86400 seconds of a
  // day.
  constexpr std::int64_t kCenturyInDays = kCentury / 86400;
  const json huge = INT64_MAX;
  const json hugeNegative = INT64_MIN;
  const struct {
    const char* why;
    json file;
    Config expected;
  } kCases[] = {
      {"strictly, each window at the top",
       with(with(with(with(with(with(with(complete(), "expiry_s", huge), "min_expiry_s", huge), "max_expiry_s", huge),
                           "pair_window_s", huge),
                      "redeem_grace_s", huge),
                 "credential_ttl_s", huge),
            "tripwire", {{"enabled", false}, {"stale_days", huge}, {"window_s", huge}}),
       [&] {
         // All keys are present and of the right type, so this is the strict reading: values are
         // held to the bound there too, not replaced by defaults.
         Config c = completeConfig();
         c.expirySeconds = c.minExpirySeconds = c.maxExpirySeconds = kCentury;
         c.pairWindowSeconds = c.redeemGraceSeconds = c.credentialTTLSeconds = kCentury;
         c.tripwire = {false, kCenturyInDays, kCentury};
         return c;
       }()},
      {"leniently, a window at the bottom",
       with(with(without(complete(), "host"), "pair_window_s", hugeNegative), "tripwire",
            {{"stale_days", hugeNegative}}),
       [&] {
         FakeRandom random;
         Config c = completeConfig();
         c.host = Config::defaults(random).host;
         // The lower bound mirrors the upper one. INT64_MIN is raised to minus a century, not to
         // zero or to the default of 300.
         c.pairWindowSeconds = -kCentury;
         // The file gives only stale_days here, so enabled and window_s come from the defaults.
         c.tripwire = {true, -kCenturyInDays, 1800};
         return c;
       }()},
      {"a century itself is taken as written", with(complete(), "redeem_grace_s", kCentury),
       [&] {
         // The bound itself is allowed; only values beyond it are changed.
         Config c = completeConfig();
         c.redeemGraceSeconds = kCentury;
         return c;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    FakeRandom random;
    const Config got = Config::parse(c.file.dump(), random);
    EXPECT_EQ(c.expected, got) << got.json().dump();
  }
}

TEST(ConfigTest, DefaultsAreTheTablesValues) {
  FakeRandom random;
  const Config c = Config::defaults(random);
  EXPECT_EQ(kFirstID, c.daemonID);
  EXPECT_EQ(Config::machineName(), c.host);
  // The host depends on the machine, so it is checked on its own above and set to null here before
  // the whole objects are compared.
  EXPECT_EQ(json::parse(R"({"cloud":{"container":"iCloud.app.vellacort","enabled":true},
      "credential_ttl_s":120,"daemon_id":"vellacort-00010203","expiry_s":300,"host":null,"listen":["auto"],
      "listen_port":8645,"max_expiry_s":7200,"max_phones":1,"min_expiry_s":120,"pair_window_s":300,
      "redeem_grace_s":600,"require_sealed":true,"tripwire":{"enabled":true,"stale_days":21,"window_s":1800}})"),
            with(c.json(), "host", nullptr));
}

TEST(ConfigTest, LoadWithoutAFileGivesFreshDefaultsAndWritesNothing) {
  TempHome temp;
  // Nothing is written by the first load, so the second makes an id of its own. A caller that
  // wants to keep the id has to save the configuration.
  const Config first = Config::load(temp.home());
  const Config second = Config::load(temp.home());
  const std::regex form("vellacort-[0-9a-f]{8}");
  EXPECT_TRUE(std::regex_match(first.daemonID, form)) << first.daemonID;
  EXPECT_TRUE(std::regex_match(second.daemonID, form)) << second.daemonID;
  EXPECT_NE(first.daemonID, second.daemonID);
  EXPECT_FALSE(temp.exists("config.json"));
}

// A start that must not run on defaults it was never given: a damaged
// file is refused with a sentence that names it, while what load reads
// key by key still loads.
TEST(ConfigTest, LoadCheckedRefusesAFileThatIsNoConfiguration) {
  TempHome temp;
  const std::string file = temp.file("config.json").string();
  const struct {
    const char* why;
    std::string bytes;
    // The text expected after the file's path. The checked load refuses only what is not a JSON
    // object; a wrong type inside an object is left to the reading key by key.
    const char* sentence;  // nullptr: loads as load does
  } kCases[] = {
      {"one byte of garbage before the object", "x" + complete().dump(), "it is not JSON"},
      {"cut short", complete().dump().substr(0, 40), "it is not JSON"},
      {"an empty file", "", "it is not JSON"},
      {"a list", "[1, 2]", "it does not hold a JSON object"},
      {"a string", "\"config\"", "it does not hold a JSON object"},
      {"an object with a key of the wrong type", with(complete(), "listen_port", "9000").dump(), nullptr},
      {"a complete object", complete().dump(), nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    temp.put("config.json", c.bytes);
    FakeRandom random;
    if (c.sentence == nullptr) {
      // Each load gets its own source at the same starting point, so an id made by either would be
      // equal.
      FakeRandom again;
      EXPECT_EQ(Config::load(temp.home(), random), Config::loadChecked(temp.home(), again));
      continue;
    }
    EXPECT_EQ("could not read the configuration " + file + " — " + c.sentence,
              sentenceOf<ConfigError>([&] { Config::loadChecked(temp.home(), random); }));
  }
  // A missing file is not a damaged one: the checked load then gives fresh defaults, with an id
  // from the real random source.
  std::filesystem::remove(temp.file("config.json"));
  EXPECT_TRUE(std::regex_match(Config::loadChecked(temp.home()).daemonID, std::regex("vellacort-[0-9a-f]{8}")));
  // A folder under the file's name exists but cannot be read as a file, so it is refused and not
  // treated as missing.
  std::filesystem::create_directory(temp.file("config.json"));
  EXPECT_EQ("could not read the configuration " + file + " — it is not a plain file",
            sentenceOf<ConfigError>([&] { Config::loadChecked(temp.home()); }));
}

TEST(ConfigTest, SavedFileLoadsBackEqual) {
  TempHome temp;
  Config config = completeConfig();
  // The quotes have to be escaped in the file and come back unchanged.
  config.host = "a/b \"quoted\"";
  config.save(temp.home());
  // Readable and writable by the owner alone.
  EXPECT_EQ(0600u, temp.mode("config.json"));
  FakeRandom random;
  EXPECT_EQ(config, Config::load(temp.home(), random));
  // Pretty-printed, keys sorted: "cloud" opens the file, its keys sorted too.
  const std::string text = temp.contents("config.json");
  EXPECT_EQ(0u, text.find("{\n  \"cloud\": {\n    \"container\": \"iCloud.example\",\n    \"enabled\": false\n  },"))
      << text;
}

// A port the listener moved to is written into the file as it stands:
// every other key keeps what the file had, one of the wrong type and one
// this build does not know included; a file that holds no configuration is
// refused and left as it is.
TEST(ConfigTest, SavePortChangesOnlyThePort) {
  TempHome temp;
  // A Config could not carry this text in max_phones and would put the default 1 in its place, so
  // the check fails if the port is saved by way of parse and save.
  json file = with(complete(), "max_phones", "three");
  file["from_a_later_build"] = {{"kept", true}};
  temp.put("config.json", file.dump());
  Config::savePort(temp.home(), 8650);
  // The expected file is the original with one key changed. Comparing parsed JSON leaves spacing
  // and key order out of it.
  file["listen_port"] = 8650;
  EXPECT_EQ(file, json::parse(temp.contents("config.json")));
  EXPECT_EQ(0600u, temp.mode("config.json"));

  const std::string path = temp.file("config.json").string();
  const struct {
    const char* why;
    std::optional<std::string> bytes;  // nothing: no file
    std::string sentence;
  } kCases[] = {
      {"no file", std::nullopt, "it is gone"},
      {"a list", "[1, 2]", "it holds no configuration"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Clears what the step before left, so the row without bytes really runs with no file.
    std::filesystem::remove(temp.file("config.json"));
    if (c.bytes) {
      temp.put("config.json", *c.bytes);
    }
    EXPECT_EQ("could not keep the new port in " + path + " — " + c.sentence,
              sentenceOf<ConfigError>([&] { Config::savePort(temp.home(), 8650); }));
    // A refusal must not create the file either: it exists afterwards only if the case put it
    // there.
    EXPECT_EQ(c.bytes.has_value(), temp.exists("config.json"));
    if (c.bytes) {
      EXPECT_EQ(*c.bytes, temp.contents("config.json"));
    }
  }
}

TEST(ConfigTest, MachineNameDropsLocal) {
  // Only a lower-case ".local" at the very end is dropped, and a name with nothing left becomes
  // "computer".
  const struct {
    const char* reported;
    const char* name;
  } kCases[] = {
      {"studio.local", "studio"},
      {".local", "computer"},
      {"", "computer"},
      {"studio.LOCAL", "studio.LOCAL"},
      {"studio.local.lan", "studio.local.lan"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reported);
    EXPECT_EQ(c.name, Config::machineNameFrom(c.reported));
  }
}

TEST(ConfigTest, WindowClampsToTheBounds) {
  Config config;
  // With the default bounds of 120 and 7200, a request of 30 is raised to 120, 600 stays and 10000
  // is lowered to 7200. No request at all gives the default window of 300.
  const struct {
    std::optional<std::int64_t> requested;
    std::int64_t seconds;
  } kCases[] = {{std::nullopt, 300}, {30, 120}, {1, 120}, {600, 600}, {10000, 7200}, {86400, 7200}};
  for (const auto& c : kCases) {
    // The trace shows -1 for the case without a request.
    SCOPED_TRACE(c.requested.value_or(-1));
    EXPECT_EQ(c.seconds, config.window(c.requested));
  }
  // With the bounds crossed, the upper one wins: 450 lies under the minimum of 500, yet the result
  // is 400, as it is for no request, for 1 and for 9000.
  config.minExpirySeconds = 500;
  config.maxExpirySeconds = 400;
  for (auto requested : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{1},
                         std::optional<std::int64_t>{450}, std::optional<std::int64_t>{9000}}) {
    EXPECT_EQ(400, config.window(requested));
  }
}

}  // namespace
}  // namespace vellacort::service
