/*
 * Pins what an access rule accepts, covers, says and stores. Loose JSON enters through parse,
 * which cleans hosts, methods and paths or gives no rule at all; covers then compares a request
 * with the cleaned lists, using prefix for the path. The stored form takes another way in, through
 * the JSON library's conversion, and keeps its lists untouched. Most tests are tables whose rows
 * carry a reason or a label, traced so that a failure names its row.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "kit/AccessRule.hpp"

namespace vellacort::kit {
namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;

// The order is part of the expectation: rules are compared list by list, and parse fills in the
// methods in this order when none are usable.
const Texts kAll = {"GET", "POST", "PUT", "PATCH", "DELETE"};

// Two kinds of bad input are kept apart. Malformed methods fall back to all five and malformed
// paths to any path, while a methods list that is well formed but leaves nothing usable gives no
// rule. Hosts have no fallback: absent, or with one entry that is not text, they give no rule.
// Within a good list a bad host or path is dropped alone.
TEST(AccessRuleTest, ParseKeepsWhatIsUsable) {
  const struct {
    const char* why;
    json in;
    // Empty where parse must give no rule, which differs from a rule with empty paths: that one
    // covers any path.
    std::optional<AccessRule> out;
  } kCases[] = {
      {"methods absent: all five", json{{"hosts", {"api.example.com"}}}, AccessRule{{"api.example.com"}, kAll, {}}},
      {"methods a single text: all five", json{{"hosts", {"a.com"}}, {"methods", "GET"}},
       AccessRule{{"a.com"}, kAll, {}}},
      {"methods with a non-text: all five", json{{"hosts", {"a.com"}}, {"methods", {"GET", 1}}},
       AccessRule{{"a.com"}, kAll, {}}},
      {"methods an empty list: no rule", json{{"hosts", {"a.com"}}, {"methods", json::array()}}, std::nullopt},
      {"only HEAD: no rule", json{{"hosts", {"a.com"}}, {"methods", {"HEAD"}}}, std::nullopt},
      {"lower-case get, order and repeats kept",
       json{{"hosts", {"a.com"}}, {"methods", {"post", "get", "POST", " GET"}}},
       AccessRule{{"a.com"}, {"POST", "GET", "POST"}, {}}},
      {"hosts lower-cased and trimmed of tabs and spaces, not line breaks",
       json{{"hosts", {"  API.Example.COM\t", "\xC2\xA0x.com\xE2\x80\x83", "a.com\n", "a.com/x", "  ", ""}}},
       AccessRule{{"api.example.com", "x.com"}, kAll, {}}},
      {"hosts lower-cased by Unicode's rules", json{{"hosts", {"\xC3\x84.COM"}}},
       AccessRule{{"\xC3\xA4.com"}, kAll, {}}},
      {"hosts absent: no rule", json{{"methods", {"GET"}}}, std::nullopt},
      {"hosts not all texts: no rule", json{{"hosts", {"a.com", 7}}}, std::nullopt},
      {"paths that do not begin with / are dropped, the rest kept as given",
       json{{"hosts", {"a.com"}}, {"paths", {"v1", "/V1/x ", "/a\nb", "", "/"}}},
       AccessRule{{"a.com"}, kAll, {"/V1/x ", "/"}}},
      {"every path dropped leaves a rule for any path", json{{"hosts", {"a.com"}}, {"paths", {"v1"}}},
       AccessRule{{"a.com"}, kAll, {}}},
      {"paths not a list", json{{"hosts", {"a.com"}}, {"paths", "/v1"}}, AccessRule{{"a.com"}, kAll, {}}},
      {"not an object", json::array(), std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, AccessRule::parse(c.in));
  }
}

// The limit cuts the tail and does not refuse the rule: of h0.com to h39.com the hosts up to
// h31.com stay, in the order given, and the paths likewise.
TEST(AccessRuleTest, ParseKeepsTheFirst32HostsAndPaths) {
  Texts hosts;
  Texts paths;
  for (int i = 0; i < 40; ++i) {
    hosts.push_back("h" + std::to_string(i) + ".com");
    paths.push_back("/p" + std::to_string(i));
  }
  const auto rule = AccessRule::parse(json{{"hosts", hosts}, {"paths", paths}, {"methods", {"GET"}}});
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(Texts(hosts.begin(), hosts.begin() + 32), rule->hosts);
  EXPECT_EQ(Texts(paths.begin(), paths.begin() + 32), rule->paths);
}

// Matching goes segment by segment, so /v1 covers /v1/users but not /v10, though the text begins
// alike. A star stands for exactly one segment that is not empty. One final slash of the prefix is
// dropped, so /v1/ covers /v1 too, yet /a// becomes /a/ and does not cover /a. A lone slash covers
// / and //x, whose first segment is empty, but not /a.
TEST(AccessRuleTest, PrefixMatchesWholeSegments) {
  const struct {
    const char* prefix;
    const char* path;
    bool covers;
  } kCases[] = {
      {"/v1", "/v1", true},
      {"/v1", "/v1/users", true},
      {"/v1", "/v10", false},
      {"/v1/", "/v1", true},
      {"/v1/", "/v1/me", true},
      {"/v1/", "/v10/me", false},
      {"/repos/*/issues", "/repos/x/issues/7", true},
      {"/repos/*/issues", "/repos//issues", false},
      {"/repos/*/issues", "/repos/x", false},
      {"/gmail/v1/users/me/messages/*/modify", "/gmail/v1/users/me/messages/18c2f/modify", true},
      {"/gmail/v1/users/me/messages/*/modify", "/gmail/v1/users/me/messages//modify", false},
      {"/", "/", true},
      {"/", "//x", true},
      {"/", "/a", false},
      {"/V1", "/v1", false},      // case-sensitive
      {"/a%2Fb", "/a/b", false},  // no percent-decoding
      {"/a//", "/a/", true},      // only one final "/" is dropped
      {"/a//", "/a", false},
      {"/v1", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.prefix) + " over " + c.path);
    EXPECT_EQ(c.covers, AccessRule::prefix(c.prefix, c.path));
  }
}

// Host and method must equal an entry letter for letter, and a port is part of the host, so
// api.example.com:443 is not api.example.com. The path is cut at the question mark first:
// /v1?x=/v2 is judged as /v1 and covered, ?/v1 is judged as an empty path and is not.
TEST(AccessRuleTest, CoversExactHostAndMethodAndAPathPrefix) {
  const AccessRule rule{{"api.example.com", "api.example.com:8443"}, {"GET", "POST"}, {"/v1/", "/repos/*/issues"}};
  // With no paths listed, even the empty path is covered.
  const AccessRule anyPath{{"api.example.com"}, {"GET"}, {}};
  const struct {
    // A pointer, so that rows share the two rules above, which must outlive the table.
    const AccessRule* rule;
    const char* host;
    const char* method;
    const char* path;
    bool covers;
  } kCases[] = {
      {&rule, "api.example.com", "GET", "/v1/me", true},
      {&rule, "api.example.com", "GET", "/v1?x=/v2", true},
      {&rule, "api.example.com", "GET", "/v2?next=/v1/", false},  // the query is not looked at
      {&rule, "api.example.com", "GET", "?/v1", false},
      {&rule, "api.example.com:8443", "POST", "/repos/a/issues", true},
      {&rule, "api.example.com:443", "GET", "/v1", false},
      {&rule, "API.example.com", "GET", "/v1", false},
      {&rule, "api.example.com", "get", "/v1", false},
      {&rule, "api.example.com", "DELETE", "/v1", false},
      {&rule, "evil.com", "GET", "/v1", false},
      {&anyPath, "api.example.com", "GET", "/anything/at/all", true},
      {&anyPath, "api.example.com", "GET", "", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.method + " " + c.path);
    EXPECT_EQ(c.covers, c.rule->covers(c.host, c.method, c.path));
  }
}

// The word anything stands for the five methods in kAll's order. The same five beginning with
// DELETE are spelled out, so the wording depends on the order too. Paths appear as written, with
// their final slash, and no paths means no under part.
TEST(AccessRuleTest, Sentence) {
  const struct {
    AccessRule rule;
    const char* sentence;
  } kCases[] = {
      {{{"api.example.com"}, {"GET", "POST"}, {"/v1", "/v2/"}}, "GET/POST on api.example.com under /v1, /v2/"},
      {{{"a.com", "b.com"}, kAll, {}}, "anything on a.com, b.com"},
      {{{"a.com"}, {"DELETE", "GET", "POST", "PUT", "PATCH"}, {}}, "DELETE/GET/POST/PUT/PATCH on a.com"},
      {{{"a.com"}, {"GET"}, {"/"}}, "GET on a.com under /"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(c.sentence, c.rule.sentence());
  }
}

// Storage must give back exactly what was stored, so reading does no cleaning and no checking of
// values; it does insist on the shape.
TEST(AccessRuleTest, StoredFormRoundTripsAndNeedsAllThreeLists) {
  const AccessRule rule{{"a.com"}, {"GET"}, {}};
  const json stored = rule;
  EXPECT_EQ(json::parse(R"({"hosts":["a.com"],"methods":["GET"],"paths":[]})"), stored);
  EXPECT_EQ(stored, rule.asDictionary());
  EXPECT_EQ(rule, stored.get<AccessRule>());
  // Reading back changes nothing, even what parse would refuse.
  const auto odd = json::parse(R"({"hosts":["UPPER.com"],"methods":["HEAD"],"paths":["x"]})").get<AccessRule>();
  EXPECT_EQ((AccessRule{{"UPPER.com"}, {"HEAD"}, {"x"}}), odd);
  // In turn: paths missing, a path that is a number, hosts as a single text, and a list where an
  // object is needed. Each must throw and not fall back as parse would.
  for (const char* text : {R"({"hosts":[],"methods":[]})", R"({"hosts":[],"methods":[],"paths":[1]})",
                           R"({"hosts":"a","methods":[],"paths":[]})", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(json::parse(text).get<AccessRule>(), json::exception);
  }
}

// The third insert equals the first and is dropped, which leaves two entries.
TEST(AccessRuleTest, EqualRulesHashAlike) {
  std::unordered_set<AccessRule> set;
  set.insert(AccessRule{{"a"}, {}, {}});
  set.insert(AccessRule{{}, {"a"}, {}});
  set.insert(AccessRule{{"a"}, {}, {}});
  EXPECT_EQ(2u, set.size());
  // The same text sits once among the hosts and once among the methods, so a hash that merely ran
  // the texts together would give equal values here.
  EXPECT_NE(std::hash<AccessRule>{}(AccessRule{{"a"}, {}, {}}), std::hash<AccessRule>{}(AccessRule{{}, {"a"}, {}}));
}

}  // namespace
}  // namespace vellacort::kit
