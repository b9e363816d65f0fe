// Secret announcements: the phone's list replaces the computer's names whole,
// older lists are ignored by their sequence number, and each entry is read
// field by field with its limits.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "support/SentenceOf.hpp"
#include "support/ServiceFixture.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

class ServiceAnnounceTest : public ServiceFixture {
 protected:
  // Looks the device up anew at each call, so announceSeq is the one recorded now. The result is
  // dereferenced unchecked: phone_ must be paired.
  Device device() { return *service().devices().device(phone_.deviceID()); }

  Service::Announced announce(const nlohmann::json& entries, std::optional<std::int64_t> seq) {
    return service().announce(entries.get<nlohmann::json::array_t>(), device(), seq);
  }

  // Starts from an explicit array so that no names give an empty list, not a JSON null.
  static nlohmann::json named(std::initializer_list<const char*> names) {
    nlohmann::json entries = nlohmann::json::array();
    for (const char* name : names) {
      entries.push_back({{"name", name}});
    }
    return entries;
  }

  // The tests below expect these in alphabetical order, whatever order they were announced in.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& secret : service().secrets().all()) {
      out.push_back(secret.name);
    }
    return out;
  }
};

TEST_F(ServiceAnnounceTest, ReplacesTheNamesWholeAndTellsWhatWasAdded) {
  clock_.set(1'700'000'123);
  auto result = announce(named({"stripe", "github", "aws"}), std::nullopt);
  EXPECT_FALSE(result.stale);
  // Three names come in but two count as added: github was already known before this call. The
  // journal line still counts all 3, and no event is sent for github.
  EXPECT_EQ((std::vector<std::string>{"aws", "stripe"}), result.added);
  EXPECT_EQ((std::vector<std::string>{"aws", "github", "stripe"}), names());
  EXPECT_EQ((Line{{"device", phone_.deviceID()}, {"count", "3"}, {"added", "aws,stripe"}}),
            journaled("secrets").back());
  EXPECT_EQ((std::vector<nlohmann::json>{{{"event", "secret.available"}, {"name", "aws"}, {"at", 1'700'000'123}},
                                         {{"event", "secret.available"}, {"name", "stripe"}, {"at", 1'700'000'123}}}),
            events("secret.available"));

  // The same list again adds nothing; a shorter one drops what it lacks.
  result = announce(named({"stripe", "github", "aws"}), std::nullopt);
  EXPECT_TRUE(result.added.empty());
  // With nothing added the journal keeps the key and leaves its value empty.
  EXPECT_EQ("", journaled("secrets").back().at("added"));
  EXPECT_EQ(2u, events("secret.available").size());
  announce(named({"github"}), std::nullopt);
  EXPECT_EQ((std::vector<std::string>{"github"}), names());

  // An empty list is a valid list, and taking it clears every name.
  result = announce(nlohmann::json::array(), std::nullopt);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ("0", journaled("secrets").back().at("count"));
}

TEST_F(ServiceAnnounceTest, IgnoresAListNoNewerThanOneTaken) {
  // The steps run in order on one device, each starting from what the step before left. The
  // recorded field is the device's sequence number after the step.
  const struct {
    const char* why;
    std::optional<std::int64_t> seq;
    bool stale;
    std::optional<std::int64_t> recorded;
  } kSteps[] = {
      {"a first list with 1 is taken", 1, false, 1},
      {"then 5", 5, false, 5},
      {"5 again is stale", 5, true, 5},
      {"4 is stale", 4, true, 5},
      {"a list without a number is taken and records nothing", std::nullopt, false, 5},
      {"6 is taken", 6, false, 6},
  };
  int step = 0;
  std::string taken = "github";
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.why);
    // Each step sends a name of its own, so names() shows which list was taken last. In step 3
    // secret-3 comes with 5, which is already recorded, so secret-2 stays; in step 5 secret-5
    // comes without a number and is taken, while the record stays at 5.
    const std::string name = "secret-" + std::to_string(++step);
    const auto result = announce(named({name.c_str()}), s.seq);
    EXPECT_EQ(s.stale, result.stale);
    EXPECT_EQ(s.recorded, device().announceSeq);
    if (!s.stale) {
      taken = name;
    }
    EXPECT_EQ((std::vector<std::string>{taken}), names());
    if (s.stale) {
      EXPECT_EQ((Line{{"device", phone_.deviceID()}, {"stale", std::to_string(*s.seq)}}), journaled("secrets").back());
    }
  }
  // A stale list is only reported stale, however long it is.
  nlohmann::json many = nlohmann::json::array();
  // 200 entries are over the limit and would be refused with an error if the list were new. With 6
  // already recorded the answer is just stale, so the number has to be checked before the length.
  for (int i = 0; i < 200; ++i) {
    many.push_back({{"name", "s" + std::to_string(i)}});
  }
  EXPECT_TRUE(announce(many, 6).stale);
}

TEST_F(ServiceAnnounceTest, ReadsTheSequenceFromTheRegistryNotTheRoutesCopy) {
  // Both roads looked the device up before either list was taken.
  const Device seen = device();
  service().announce(named({"newer"}).get<nlohmann::json::array_t>(), seen, 7);
  // The copy in seen predates the list numbered 7. Judged by that copy, 6 would look new and the
  // older names would win.
  const auto late = service().announce(named({"older"}).get<nlohmann::json::array_t>(), seen, 6);
  EXPECT_TRUE(late.stale);
  EXPECT_EQ((std::vector<std::string>{"newer"}), names());
}

TEST_F(ServiceAnnounceTest, KeepsTheNewerOfTwoListsArrivingAtOnce) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const Device seen = device();
    // Each round uses two numbers above those of the round before: 101 and 102, then 103 and 104.
    // So the older list is not stale from the start, and may rightly be taken if it arrives first.
    const std::int64_t base = 100 + round * 2;
    // The barrier lets both threads go together, so either order can occur. If older goes first,
    // newer replaces it; if newer goes first, older is stale. Both orders must end in the same
    // state.
    std::barrier start(2);
    std::thread older([&] {
      start.arrive_and_wait();
      service().announce(named({"older"}).get<nlohmann::json::array_t>(), seen, base + 1);
    });
    std::thread newer([&] {
      start.arrive_and_wait();
      service().announce(named({"newer"}).get<nlohmann::json::array_t>(), seen, base + 2);
    });
    older.join();
    newer.join();
    EXPECT_EQ((std::vector<std::string>{"newer"}), names());
    EXPECT_EQ(std::optional(base + 2), device().announceSeq);
  }
}

TEST_F(ServiceAnnounceTest, RefusesAListItCannotTakeAndChangesNothing) {
  // Sets the state that the refusals must leave alone. The cases below use 4, so they are not
  // stale and get as far as the checks on their entries.
  announce(named({"github"}), 3);
  nlohmann::json tooMany = nlohmann::json::array();
  for (int i = 0; i < 129; ++i) {
    tooMany.push_back({{"name", "s" + std::to_string(i)}});
  }
  const struct {
    const char* why;
    nlohmann::json entries;
    std::string sentence;
  } kCases[] = {
      {"129 entries", tooMany, "that is more secrets than this computer will list"},
      {"an upper-case name", {{{"name", "ok"}}, {{"name", "Gmail"}}}, "a secret has no usable name"},
      {"an empty name", {{{"name", ""}}}, "a secret has no usable name"},
      {"no name", {{{"kind", "bearer"}}}, "a secret has no usable name"},
      {"a name that is a number", {{{"name", 7}}}, "a secret has no usable name"},
  };
  const auto journalBefore = journaled("secrets").size();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] { announce(c.entries, 4); }));
    // In the upper-case case a good entry, ok, comes before the bad one and still must not appear:
    // the whole list is checked before any name is replaced.
    EXPECT_EQ((std::vector<std::string>{"github"}), names());
    EXPECT_EQ(std::optional<std::int64_t>(3), device().announceSeq);
  }
  EXPECT_EQ(journalBefore, journaled("secrets").size());

  // Dropping one entry leaves 128, the longest list taken. The number 4 still counts as new
  // because the refusals did not record it.
  tooMany.erase(tooMany.size() - 1);
  EXPECT_FALSE(announce(tooMany, 4).stale);
  EXPECT_EQ(128u, names().size());
}

// A bad name refuses the whole list, as the test above shows, but a bad optional field costs just
// that field or part of it. Each entry here tries one such field.
TEST_F(ServiceAnnounceTest, ReadsEachEntryFieldByField) {
  // 40 hosts and, below, 20 rules go past the limits of 32 and 16, to show that the surplus is cut
  // off and the entry kept.
  nlohmann::json hosts40 = nlohmann::json::array();
  for (int i = 0; i < 40; ++i) {
    hosts40.push_back("h" + std::to_string(i) + ".example.com");
  }
  nlohmann::json rules20 = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) {
    rules20.push_back({{"hosts", {"r" + std::to_string(i) + ".example.com"}}});
  }
  const nlohmann::json rule = {{"hosts", {" API.GitHub.com "}}, {"methods", {"get", "HEAD"}}, {"paths", {"/repos/"}}};
  const nlohmann::json entries = {
      {{"name", "plain"}},
      {{"name", "oauth"}, {"kind", "oauth"}, {"hosts", {"", "a\nb", "api.example.com"}}},
      {{"name", "kindless"}, {"kind", 5}, {"hosts", {"x.com", 5}}},
      {{"name", "many-hosts"}, {"hosts", hosts40}},
      {{"name", "ruled"}, {"hosts", {"api.github.com", "uploads.github.com"}}, {"rules", {rule, {{"hosts", "x"}}}}},
      {{"name", "rule-adds-host"}, {"hosts", {"a.com"}}, {"rules", {{{"hosts", {"b.com", "a.com"}}}}}},
      {{"name", "many-rules"}, {"rules", rules20}},
      {{"name", "bad-rules"}, {"rules", {rule, 5}}},
      {{"name", "session"},
       {"kind", "cookie"},
       {"signed_in_at", 1'699'000'000},
       {"expires_by", 1'701'000'000},
       {"user_agent", "Mozilla/5.0"}},
      {{"name", "bad-dates"}, {"signed_in_at", 0}, {"expires_by", "-5"}, {"user_agent", "tab\there"}},
  };
  clock_.set(1'700'000'500);
  announce(entries, std::nullopt);
  std::map<std::string, SecretName> byName;
  for (auto& secret : service().secrets().all()) {
    byName[secret.name] = secret;
  }
  ASSERT_EQ(10u, byName.size());

  const SecretName& plain = byName["plain"];
  EXPECT_EQ("bearer", plain.kind);
  EXPECT_TRUE(plain.hosts.empty());
  EXPECT_TRUE(plain.rules.empty());
  EXPECT_EQ(1'700'000'500, plain.updatedAt);
  // Joined with ||, so the check fails if even one of the three is set.
  EXPECT_FALSE(plain.signedInAt || plain.expiresBy || plain.userAgent);

  EXPECT_EQ("oauth", byName["oauth"].kind);
  // Of the three hosts the empty one and the one with a line break are dropped singly, and the
  // good one stays.
  EXPECT_EQ((std::vector<std::string>{"api.example.com"}), byName["oauth"].hosts);
  EXPECT_EQ("bearer", byName["kindless"].kind);
  // A host that is not text is treated more strictly: the 5 costs the entire list, x.com included.
  EXPECT_TRUE(byName["kindless"].hosts.empty());
  EXPECT_EQ(32u, byName["many-hosts"].hosts.size());
  // The first 32 are kept in the order sent, h0 to h31.
  EXPECT_EQ("h31.example.com", byName["many-hosts"].hosts.back());

  // The rules come out as the phone's rule reader reads them.
  const SecretName& ruled = byName["ruled"];
  ASSERT_EQ(1u, ruled.rules.size());
  // The host is trimmed and put in lower case, and get and HEAD come out as the single method GET.
  // The second rule, whose hosts are text instead of a list, is dropped without harming the first.
  EXPECT_EQ((kit::AccessRule{{"api.github.com"}, {"GET"}, {"/repos/"}}), ruled.rules[0]);
  EXPECT_EQ(kit::AccessRule::parse(rule), ruled.rules[0]);
  EXPECT_EQ((std::vector<std::string>{"api.github.com", "uploads.github.com"}), ruled.hosts);
  // Hosts named by a rule join the entry's own: b.com is appended, while a.com is already there
  // and is not repeated.
  EXPECT_EQ((std::vector<std::string>{"a.com", "b.com"}), byName["rule-adds-host"].hosts);
  ASSERT_EQ(16u, byName["many-rules"].rules.size());
  EXPECT_EQ("r15.example.com", byName["many-rules"].rules.back().hosts.at(0));
  // An element that is not an object voids all the rules, even the good one before it.
  EXPECT_TRUE(byName["bad-rules"].rules.empty());

  const SecretName& session = byName["session"];
  EXPECT_EQ("cookie", session.kind);
  EXPECT_EQ(std::optional<std::int64_t>(1'699'000'000), session.signedInAt);
  EXPECT_EQ(std::optional<std::int64_t>(1'701'000'000), session.expiresBy);
  EXPECT_EQ(std::optional<std::string>("Mozilla/5.0"), session.userAgent);
  const SecretName& badDates = byName["bad-dates"];
  // A zero time, a time sent as text and a user agent with a tab are each left unset, though the
  // entry itself is taken.
  EXPECT_FALSE(badDates.signedInAt || badDates.expiresBy || badDates.userAgent);

  // What was taken is what the file holds after a restart.
  restart();
  // ruled refers into the local map, so it still holds the values read before the restart.
  EXPECT_EQ(ruled, service().secrets().get("ruled"));
}

}  // namespace
}  // namespace vellacort::service
