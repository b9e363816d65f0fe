/*
 * Builds a Service on a temporary home and a fake clock and checks what it shows to the outside:
 * addresses, build number, the status dictionary, journal lines, events and the errors of a failed
 * start. Phones, secrets, requests, credentials and allowances are placed through ServiceParts,
 * because the service's own accessors give read-only parts. The service reads the time from the
 * clock the test holds, so expected times are compared exactly. Whatever start-up has to find,
 * such as a saved configuration or a damaged file, is put in the home before the Service is
 * constructed, since loading happens there.
 */
#include "service/core/Service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <type_traits>
#include <utility>

#include "BuildNumber.hpp"
#include "kit/Fingerprint.hpp"
#include "support/FakeClock.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceParts.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

// Readable text is enough for a key here, because the tests only compare fingerprints taken over
// the same bytes.
crypto::Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every part the service hands out, even from a mutable service, is for
// reading: a front changes a part only through a call of the service's own.
template <typename Part>
constexpr bool kForReading = std::is_const_v<std::remove_reference_t<Part>>;
// The check asks a non-const Service&, so a mutable overload of an accessor would be the one
// picked and would stop the build. The reference is removed first because std::is_const is false
// for every reference type, even one to a const object.
static_assert(kForReading<decltype(std::declval<Service&>().identity())>);
static_assert(kForReading<decltype(std::declval<Service&>().devices())>);
static_assert(kForReading<decltype(std::declval<Service&>().pairing())>);
static_assert(kForReading<decltype(std::declval<Service&>().store())>);
static_assert(kForReading<decltype(std::declval<Service&>().credentials())>);
static_assert(kForReading<decltype(std::declval<Service&>().secrets())>);
static_assert(kForReading<decltype(std::declval<Service&>().journal())>);
static_assert(kForReading<decltype(std::declval<Service&>().chain())>);
static_assert(kForReading<decltype(std::declval<Service&>().events())>);
static_assert(kForReading<decltype(std::declval<Service&>().nudges())>);
static_assert(kForReading<decltype(std::declval<Service&>().tripwire())>);
static_assert(kForReading<decltype(std::declval<Service&>().allowances())>);
static_assert(kForReading<decltype(std::declval<Service&>().callers())>);

Config testConfig() {
  Config config = Config::defaults();
  config.daemonID = "vellacort-0a1b2c3d";
  config.host = "studio";
  config.listenPort = 8645;
  return config;
}

// GoogleTest makes a new fixture for each test, so no test sees another's files or clock. A
// Service local to a test body is destroyed before these members, so the home and clock outlive
// it.
class ServiceTest : public ::testing::Test {
 protected:
  TempHome temp_;
  FakeClock clock_;
};

TEST_F(ServiceTest, NamesThePairingHostAndThePhoneAddresses) {
  const struct {
    const char* why;
    std::vector<std::string> listen;
    std::string host;
    std::vector<std::string> phone;
  } kCases[] = {
      {"loopback only", {"127.0.0.1", "::1"}, "127.0.0.1", {}},
      {"a LAN address", {"127.0.0.1", "192.168.1.20"}, "192.168.1.20", {"192.168.1.20:8645"}},
      {"another loopback address is a host but no phone's", {"127.0.1.1", "127.0.0.1"}, "127.0.1.1", {}},
      {"nothing to listen on", {}, "127.0.0.1", {}},
      {"an IPv6 address without brackets", {"::1", "fd00::7"}, "fd00::7", {"fd00::7:8645"}},
      {"two LAN addresses, in order",
       {"10.0.0.2", "127.0.0.1", "10.0.0.3"},
       "10.0.0.2",
       {"10.0.0.2:8645", "10.0.0.3:8645"}},
  };
  Service service(temp_.home(), testConfig(), clock_);
  // Until the first setListenAddresses call the service already answers with loopback, not with an
  // empty list.
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, service.listenAddresses());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // One service runs through every case, so each call must replace the whole list; an address
    // kept from the case before would show up in the next.
    service.setListenAddresses(c.listen);
    EXPECT_EQ(c.host, service.pairingHost());
    EXPECT_EQ(c.phone, service.phoneAddresses());
  }
}

// The whole text must be one decimal number with an optional sign: leading zeros pass, while
// spaces, a lone sign or trailing characters give no number. Twenty nines overflow 64 bits and
// give none either, rather than a clamped value. INT64_MIN must parse, which rules out reading the
// digits as a positive number and negating it afterwards.
TEST_F(ServiceTest, ReadsTheBuildNumberStrictly) {
  const struct {
    const char* text;
    std::optional<std::int64_t> number;
  } kCases[] = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"007", 7},
      {"1.2", {}},
      {"", {}},
      {"+", {}},
      {" 42", {}},
      {"42 ", {}},
      {"4a", {}},
      {"0x10", {}},
      {"99999999999999999999", {}},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.number, Service::parseBuild(c.text));
  }
  EXPECT_EQ(kBuildNumber, Service::build());
}

// Compares the entire dictionary, so a key added to or dropped from the status fails here until
// the expectation follows.
TEST_F(ServiceTest, GivesTheStatusDictionary) {
  Service service(temp_.home(), testConfig(), clock_);
  service.setListenAddresses({"127.0.0.1", "192.168.1.20"});
  // This phone has every optional part filled in and the next has none, so the two entries show
  // both values of "sealed" and "cloud", a count of 2 against 0 recovery codes, and "-" for a
  // missing post-quantum key. Both are listed although max_phones is 1: putting a device directly
  // does not apply that limit.
  ServiceParts::devices(service).put(Device{.deviceID = "phone-a",
                                            .name = "Ada's phone",
                                            .spki = bytes("spki-a"),
                                            .pq = bytes("pq-a"),
                                            .secret = std::string(48, 'a'),
                                            .cloudKey = bytes("xwing-a"),
                                            .pairedAt = 100,
                                            .recovery = {"s:1", "s:2"}});
  ServiceParts::devices(service).put(Device{.deviceID = "phone-b",
                                            .name = "old phone",
                                            .spki = bytes("spki-b"),
                                            .secret = std::string(48, 'b'),
                                            .pairedAt = 200});
  SecretName stripe;
  stripe.name = "stripe";
  SecretName github;
  github.name = "github";
  // Handed over out of order on purpose: the status must list github before stripe.
  ServiceParts::secrets(service).replace({stripe, github});
  StoredRequest request;
  request.id = ServiceParts::store(service).mint();
  request.operation = "http.request";
  request.issuedAt = clock_.nowSeconds();
  // The fake clock stands still from here on, so the request is still pending when the status is
  // read.
  request.expiresAt = clock_.nowSeconds() + 300;
  ServiceParts::store(service).put(request);
  ServiceParts::credentials(service).put("r1", "github", "bearer", bytes("v"), std::nullopt, "phone-a");

  // In nlohmann::json a braced list of key and value pairs becomes an object and other lists
  // become arrays. Empty braces would become null, which is why the empty chain is written as
  // json::object().
  const nlohmann::json expected = {
      {"ok", true},
      {"daemon_id", "vellacort-0a1b2c3d"},
      {"host", "studio"},
      {"version", 1},
      {"fingerprint", service.fingerprint()},
      {"fingerprint_pq", kit::Fingerprint::of(ServiceParts::identity(service).pqPublicKey())},
      {"devices",
       {{{"device_id", "phone-a"},
         {"name", "Ada's phone"},
         {"fingerprint", kit::Fingerprint::of(bytes("spki-a"))},
         {"fingerprint_pq", kit::Fingerprint::of(bytes("pq-a"))},
         {"recovery_left", 2},
         {"recovery_locked", false},
         {"sealed", true},
         {"cloud", true}},
        {{"device_id", "phone-b"},
         {"name", "old phone"},
         {"fingerprint", kit::Fingerprint::of(bytes("spki-b"))},
         {"fingerprint_pq", "-"},
         {"recovery_left", 0},
         {"recovery_locked", false},
         {"sealed", false},
         {"cloud", false}}}},
      {"secrets", {"github", "stripe"}},
      {"pending", 1},
      {"credentials_held", 1},
      {"allowances", 0},
      {"require_sealed", true},
      {"max_phones", 1},
      {"listen", {"auto"}},
      {"listen_port", 8645},
      {"addresses", {"192.168.1.20:8645"}},
      {"chain", nlohmann::json::object()},
      {"tripwire", {{"loaded", false}, {"stale", false}}},
      {"cloud",
       {{"enabled", true},
        {"container", testConfig().cloud.container},
        {"connected", false},
        {"error", "not started"},
        {"folder", nullptr}}},
      {"journal", {{"writing", true}}},
      {"build", kBuildNumber},
  };
  EXPECT_EQ(expected, service.status());
  // The expected fingerprints are taken from the service itself and would match even if its keys
  // were empty; comparing with the fingerprint of no bytes rules that out.
  EXPECT_NE(kit::Fingerprint::of({}), expected["fingerprint"]);
  EXPECT_NE(kit::Fingerprint::of({}), expected["fingerprint_pq"]);
}

// The journal's file gone with the home: the status says since when and
// why lines are lost, and how many, until one is written again.
TEST_F(ServiceTest, TheStatusSaysWhileTheJournalCannotBeWritten) {
  Service service(temp_.home(), testConfig(), clock_);
  service.record("started");
  std::filesystem::remove_all(temp_.file(""));
  // The step separates the last line written from the first one lost, so failing_since can only
  // match if it holds the time of the loss.
  clock_.advance(7);
  service.record("raised", {{"request", "r1"}});
  service.record("cancelled", {{"request", "r1"}});
  EXPECT_EQ((nlohmann::json{{"writing", false},
                            {"failing_since", clock_.nowSeconds()},
                            {"reason", "No such file or directory"},
                            {"lines_lost", 2}}),
            service.status()["journal"]);
  // Restoring the folder is enough: the next record makes the file again, with no call to reopen
  // the journal.
  std::filesystem::create_directory(temp_.file(""));
  service.record("stopped");
  // An exact match, so the reason, the time and the count must be gone, not just reset.
  EXPECT_EQ((nlohmann::json{{"writing", true}}), service.status()["journal"]);
  // "started" went with the deleted file. The new one holds two lines, the first telling of the
  // two lost, followed by "stopped".
  const auto lines = service.journal().tail(5);
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(" journal-lost lines=2 since="));
}

// The files of the home found damaged at start and set aside are named
// by the status, for a person who never reads the journal.
TEST_F(ServiceTest, TheStatusNamesTheFilesItSetAside) {
  temp_.home().ensure();
  // With nothing damaged the key is absent, not an empty list. This temporary Service is destroyed
  // at the end of the statement, before the damaged files are written for the next one.
  EXPECT_FALSE(Service(temp_.home(), testConfig(), clock_).status().contains("set_aside"));
  temp_.put(Devices::kFile, "[{\"deviceID\":");
  temp_.put(SecretNames::kFile, "not a list");
  Service service(temp_.home(), testConfig(), clock_);
  // The new name is the old one plus ".bad-" and the clock's seconds at start, so it can be worked
  // out here in advance.
  const std::string at = std::to_string(clock_.nowSeconds());
  EXPECT_EQ((nlohmann::json{{{"file", "devices.json"},
                             {"why", "undecodable"},
                             {"moved", "devices.json.bad-" + at},
                             {"at", clock_.nowSeconds()}},
                            {{"file", "secrets.json"},
                             {"why", "undecodable"},
                             {"moved", "secrets.json.bad-" + at},
                             {"at", clock_.nowSeconds()}}}),
            service.status()["set_aside"]);
}

// The same field reads "not started" in the full status test, where the cloud is enabled; switched
// off, it must be empty. The configured container is still reported.
TEST_F(ServiceTest, ShowsACloudRoadSwitchedOffAsNotAnError) {
  Config config = testConfig();
  config.cloud.enabled = false;
  config.cloud.container = "iCloud.example.elsewhere";
  Service service(temp_.home(), config, clock_);
  EXPECT_EQ((nlohmann::json{{"enabled", false},
                            {"container", "iCloud.example.elsewhere"},
                            {"connected", false},
                            {"error", ""},
                            {"folder", nullptr}}),
            service.status()["cloud"]);
}

TEST_F(ServiceTest, CountsOnlyAllowancesStillOpen) {
  Service service(temp_.home(), testConfig(), clock_);
  // The test's own process is used because it is sure to be running, so r1 and r2 count as open.
  const auto self = AgentProcess::of(static_cast<std::int32_t>(::getpid()));
  ASSERT_TRUE(self.has_value());
  ServiceParts::allowances(service).open("r1", "github", "bearer", bytes("v"), "phone-a", "", *self, 60);
  ServiceParts::allowances(service).open("r2", "stripe", "bearer", bytes("v"), "phone-a", "", *self, 10);
  // Same pid, but a start time one off: an allowance belongs to a pid and its start together, so a
  // later process that reuses the pid does not inherit it.
  ServiceParts::allowances(service).open("r3", "stripe", "bearer", bytes("v"), "phone-a", "",
                                         {self->pid, self->startedAt + 1}, 60);
  EXPECT_EQ(2, service.status()["allowances"]) << "a process that no longer runs still counted";
  // Lands exactly on the end of r2's 10 seconds, which already counts as closed; r1, with 60,
  // remains.
  clock_.advance(10);
  EXPECT_EQ(1, service.status()["allowances"]);
}

TEST_F(ServiceTest, JournalsAndAnnouncesTheEndOfAnAllowance) {
  Service service(temp_.home(), testConfig(), clock_);
  std::vector<nlohmann::json> events;
  service.subscribe([&](const nlohmann::json& event) { events.push_back(event); });
  // This process need not be running, as both allowances are ended by explicit calls.
  const AgentProcess agent{4242, 1};
  ServiceParts::allowances(service).open("r1", "github", "bearer", bytes("v"), "phone-a", "", agent, 60);
  ServiceParts::allowances(service).open("r2", "stripe", "bearer", bytes("v"), "phone-a", "claude", agent, 60);
  service.endAllowance("r1", "phone");
  // Ends what is still open, which is only r2. A second report for r1 would break the counts of
  // two lines and two events below.
  service.endAllowances("stopped");

  const auto lines = service.journal().tail(10);
  // r1 was opened with an empty client, which the journal writes as "-" so that the field is never
  // blank.
  ASSERT_EQ(2u, lines.size());
  // The time of day comes first; the rest of each line is fixed.
  EXPECT_TRUE(lines[0].ends_with(" allowance-ended client=- credential=github request=r1 uses=0 why=phone"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" allowance-ended client=claude credential=stripe request=r2 uses=0 why=stopped"))
      << lines[1];
  EXPECT_EQ((std::vector<nlohmann::json>{{{"event", "allowance.ended"}, {"request_id", "r1"}, {"why", "phone"}},
                                         {{"event", "allowance.ended"}, {"request_id", "r2"}, {"why", "stopped"}}}),
            events);
}

TEST_F(ServiceTest, WhatTheRegistriesJournalAtStartCarriesTheServicesClock) {
  // A time no real clock gives: a line stamped by another clock shows.
  clock_.set(1000000000);  // 2001-09-09 01:46:40 UTC, the 8th or 9th in any zone
  temp_.home().ensure();
  // The two files fail differently: this one is cut-off JSON and unreadable as a whole, while the
  // secrets file parses but has an entry whose user agent contains a line break, and is journalled
  // as secrets-dropped.
  temp_.put(Devices::kFile, "[{\"deviceID\":");
  temp_.put(SecretNames::kFile,
            "[{\"hosts\":[\"a.example\"],\"kind\":\"cookie\",\"name\":\"site\",\"updatedAt\":1,"
            "\"userAgent\":\"a\\r\\nb\"}]");
  Service service(temp_.home(), testConfig(), clock_);

  const auto lines = service.journal().tail(10);
  std::vector<std::string> events;
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("2001-09-0")) << line;
    // The stamp takes 19 characters and a space, so the event's name starts at 20 and runs to the
    // next space.
    events.push_back(line.substr(20, line.find(' ', 20) - 20));  // after "yyyy-MM-dd HH:mm:ss "
  }
  EXPECT_EQ((std::vector<std::string>{"devices-unreadable", "secrets-dropped"}), events);
}

TEST_F(ServiceTest, LoadsTheHomesConfigurationWhenNoneIsGiven) {
  Config config = testConfig();
  // Differs from testConfig's id, so finding it in the service proves that it came from the saved
  // file.
  config.daemonID = "vellacort-feedf00d";
  temp_.home().ensure();
  config.save(temp_.home());
  Service service(temp_.home(), std::nullopt, clock_);
  EXPECT_EQ("vellacort-feedf00d", service.daemonID());
  EXPECT_EQ(config, service.config());
  // The identity must take its id from the loaded configuration too, not only the service.
  EXPECT_EQ("vellacort-feedf00d", service.identity().daemonID());
  EXPECT_EQ(32u, temp_.contents("identity.bin").size()) << "the keys were not made at start";
}

TEST_F(ServiceTest, MakesItsHomeOwnerOnly) {
  // Neither "a" nor "a/b" exists yet, so the service has to make the parent folder as well as the
  // home.
  const Home nested(temp_.file("a") / "b");
  Service service(nested, testConfig(), clock_);
  EXPECT_EQ(0700u, temp_.mode("a/b"));
  EXPECT_TRUE(std::filesystem::exists(nested.file("identity.bin")));
}

TEST_F(ServiceTest, FailsToStartWithTheErrorOfTheHomeOrTheKeys) {
  // A plain file where the home should be: the constructor must throw, and leave the file's path
  // in the message.
  temp_.put("not-a-folder", "x");
  const std::string homeError = "the home " + temp_.file("not-a-folder").string() + " exists and is not a folder";
  EXPECT_EQ(homeError,
            sentenceOf<HomeError>([&] { Service service(Home(temp_.file("not-a-folder")), testConfig(), clock_); }));

  // A folder in the key file's place fails to read for any user, whereas taking away permissions
  // would not stop a test run as root. The home itself is fine this time, so the error is an
  // IdentityError that carries the reason of the failed read in parentheses.
  std::filesystem::create_directory(temp_.file("identity.bin"));
  EXPECT_EQ("the computer's identity key: could not be read (could not read " + temp_.file("identity.bin").string() +
                " — it is not a plain file)",
            sentenceOf<IdentityError>([&] { Service service(temp_.home(), testConfig(), clock_); }));
}

}  // namespace
}  // namespace vellacort::service
