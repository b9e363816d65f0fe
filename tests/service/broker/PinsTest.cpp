/*
 * Checks how the limits on a credential follow from a secret's hosts, kind and rules, and how they
 * then gate a call and shape the header. Pins::derived builds the limits, or gives nullopt when no
 * host is usable; allow throws a ServiceError for a call outside them; attach puts the credential
 * into the value template or throws as well. The tables turn such a throw into its sentence and
 * compare it in full, so rewording a refusal means changing the cases here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/base/ServiceError.hpp"
#include "service/broker/Pins.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;
using testing::kAccepted;
using testing::outcomeOf;
using testing::sentenceOf;

// By default the secret is a bearer without rules, which leaves the hosts as its only restriction.
// The name "github" appears in none of the derived pins the tests compare.
SecretName secret(Strings hosts, std::vector<kit::AccessRule> rules = {}, std::string kind = "bearer") {
  return SecretName{"github", std::move(kind), std::move(hosts), std::move(rules), 1700000000};
}

// The path may carry a query. Scheme and port are set separately, so a case for http has to pass
// 80 itself.
Wire wire(std::string method, std::string host, std::string path, std::string scheme = "https", int port = 443) {
  return Wire{std::move(method), std::move(scheme), std::move(host), port, std::move(path), {{"authorization", ""}}, "",
              "github"};
}

TEST(PinsTest, DerivedFromASecret) {
  // The capitals in the host and the reversed paths are deliberate: they show that the host is
  // lowered and that the combined path list is sorted.
  const kit::AccessRule getOnly{{"API.Example.com"}, {"GET"}, {"/b", "/a"}};
  const kit::AccessRule postAndGet{{"api.example.com"}, {"POST", "GET"}, {"/a", "/c"}};
  // An empty path list means any path. Joined with getOnly it must therefore give an empty list,
  // not "/a" and "/b", which would narrow what this rule allows.
  const kit::AccessRule anyPath{{"api.example.com"}, {"DELETE"}, {}};
  // HEAD is not among the default methods, so it is left out of the derived list and nothing
  // remains there.
  const kit::AccessRule noDefaultMethod{{"api.example.com"}, {"HEAD"}, {"/x"}};
  const struct {
    const char* why;
    SecretName in;
    // Empty lists differ in meaning: no paths allows any path, while no methods allows no method.
    // Methods follow the order of the defaults, so rules with POST, GET and GET give GET, POST.
    Strings hosts, methods, paths;
    const char* header;
    const char* valueTemplate;
  } kCases[] = {
      {"blank hosts dropped, one trimmed and lowered, no rules: every method, any path",
       secret({"", " ", "\tAPI.Example.COM "}),
       {"api.example.com"},
       Pins::defaultMethods(),
       {},
       "authorization",
       "Bearer {value}"},
      {"a no-break space and a line break: only the first is trimmed",
       secret({"\u00a0a.example", "b.example\n"}),
       {"a.example", "b.example\n"},
       Pins::defaultMethods(),
       {},
       "authorization",
       "Bearer {value}"},
      {"hosts sorted without duplicates",
       secret({"b.example", "a.example", "B.example"}),
       {"a.example", "b.example"},
       Pins::defaultMethods(),
       {},
       "authorization",
       "Bearer {value}"},
      {"an unknown kind is a bearer",
       secret({"a.example"}, {}, "totp"),
       {"a.example"},
       Pins::defaultMethods(),
       {},
       "authorization",
       "Bearer {value}"},
      {"basic",
       secret({"a.example"}, {}, "basic"),
       {"a.example"},
       Pins::defaultMethods(),
       {},
       "authorization",
       "Basic {value}"},
      {"api key",
       secret({"a.example"}, {}, "api_key"),
       {"a.example"},
       Pins::defaultMethods(),
       {},
       "authorization",
       "{value}"},
      {"cookie", secret({"a.example"}, {}, "cookie"), {"a.example"}, Pins::defaultMethods(), {}, "cookie", "{value}"},
      {"methods in the fixed order, paths the sorted union",
       secret({"api.example.com"}, {postAndGet, getOnly}),
       {"api.example.com"},
       {"GET", "POST"},
       {"/a", "/b", "/c"},
       "authorization",
       "Bearer {value}"},
      {"a rule without paths allows any path",
       secret({"api.example.com"}, {getOnly, anyPath}),
       {"api.example.com"},
       {"GET", "DELETE"},
       {},
       "authorization",
       "Bearer {value}"},
      {"rules naming no default method leave none",
       secret({"api.example.com"}, {noDefaultMethod}),
       {"api.example.com"},
       {},
       {"/x"},
       "authorization",
       "Bearer {value}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto pins = Pins::derived(c.in);
    // Stops before the empty optional would be dereferenced.
    ASSERT_TRUE(pins);
    EXPECT_EQ(c.hosts, pins->hosts);
    EXPECT_EQ(c.methods, pins->methods);
    EXPECT_EQ(c.paths, pins->paths);
    EXPECT_EQ(c.header, pins->header);
    EXPECT_EQ(c.valueTemplate, pins->valueTemplate);
    EXPECT_EQ("https", pins->scheme);
    EXPECT_EQ("header", pins->authKind);
  }
  // Rule hosts are lowered; methods and paths are kept as they were.
  const auto pins = Pins::derived(secret({"api.example.com"}, {getOnly}));
  // The rule keeps "/b" before "/a", although the combined list in pins->paths is sorted. The call
  // to at() throws when the rule was lost, which fails the test.
  EXPECT_EQ((kit::AccessRule{{"api.example.com"}, {"GET"}, {"/b", "/a"}}), pins->rules.at(0));
}

// Blank hosts are dropped first, so a list of nothing but blanks ends like an empty one. Code that
// derives pins has to test the result before using it.
TEST(PinsTest, NoUsableHostNoPins) {
  EXPECT_EQ(std::nullopt, Pins::derived(secret({})));
  EXPECT_EQ(std::nullopt, Pins::derived(secret({"", " \t "})));
}

TEST(PinsTest, ListingFormNeverShowsTheTemplate) {
  auto pins = *Pins::derived(secret({"a.example"}));
  // The whole object is compared, so an extra key such as the template would fail. There is no
  // "rules" key when the secret has no rules. The empty array is spelled out because empty braces
  // would not make one.
  EXPECT_EQ((json{{"hosts", {"a.example"}},
                  {"methods", {"GET", "POST", "PUT", "PATCH", "DELETE"}},
                  {"paths", json::array()},
                  {"scheme", "https"},
                  {"auth", "header"},
                  {"header", "authorization"}}),
            pins.asDictionary());
  pins = *Pins::derived(secret({"a.example"}, {kit::AccessRule{{"a.example"}, {"GET"}, {"/v1"}}}));
  // The extra pair of braces makes this an array holding one object.
  EXPECT_EQ((json{{{"hosts", {"a.example"}}, {"methods", {"GET"}}, {"paths", {"/v1"}}}}), pins.asDictionary()["rules"]);
}

TEST(PinsTest, AllowsOrRefusesWithTheSentenceShown) {
  // The hosts come out sorted, which is why the sentences name alt.example first. An entry with a
  // port admits that port, while one without admits only the default, so api.example.com on 8443
  // is refused.
  const Pins any = *Pins::derived(secret({"api.example.com", "alt.example:8443"}));
  Pins paths = any;
  // Set by hand and without rules, so that the path list alone decides. An entry covers itself and
  // what lies below it at a slash: "/allowed" covers "/allowed/x" but not "/allowedmore". The
  // query is cut off first, so "/other?/allowed" is judged as "/other".
  paths.paths = {"/allowed", "/dir/"};
  // The combined lists hold GET and POST, "/v1" and "/upload", so GET on "/upload/1" passes both
  // of them. It is refused because no single rule joins that method with that path; without the
  // check of the rules, each method would reach the other's path.
  const Pins ruled =
      *Pins::derived(secret({"api.example.com"}, {kit::AccessRule{{"api.example.com"}, {"GET"}, {"/v1"}},
                                                  kit::AccessRule{{"api.example.com"}, {"POST"}, {"/upload"}}}));
  const Pins none = *Pins::derived(secret({"api.example.com"}, {kit::AccessRule{{"api.example.com"}, {"HEAD"}, {}}}));
  const struct {
    const char* why;
    // A reference to one of the locals above, which have to outlive the table.
    const Pins& pins;
    Wire call;
    // A sentence names a port only when it is not the default, and fills gaps so that it stays
    // readable: "nothing" for an empty scheme, "?" for an empty host.
    const char* sentence;  // kAccepted when allowed
  } kCases[] = {
      {"any method to any path", any, wire("DELETE", "api.example.com", "/anything/at/all?x=1"), kAccepted},
      {"http is not https", any, wire("GET", "api.example.com", "/", "http", 80),
       "the github credential speaks https, not http"},
      {"no scheme at all", any, wire("GET", "api.example.com", "/", ""),
       "the github credential speaks https, not nothing"},
      {"a method outside the list", any, wire("HEAD", "api.example.com", "/"),
       "the github credential sends GET or POST or PUT or PATCH or DELETE, not HEAD"},
      {"another host", any, wire("GET", "evil.example", "/"),
       "the github credential may only reach alt.example:8443, api.example.com \u2014 not evil.example"},
      {"a port that is not the default fails unless listed", any, wire("GET", "api.example.com", "/", "https", 8443),
       "the github credential may only reach alt.example:8443, api.example.com \u2014 not api.example.com:8443"},
      {"a listed port", any, wire("GET", "alt.example", "/", "https", 8443), kAccepted},
      {"no host", any, wire("GET", "", "/"),
       "the github credential may only reach alt.example:8443, api.example.com \u2014 not ?"},
      {"a path entry itself", paths, wire("GET", "api.example.com", "/allowed"), kAccepted},
      {"below a path entry, query ignored", paths, wire("GET", "api.example.com", "/allowed/x?y=/z"), kAccepted},
      {"below an entry that ends in a slash", paths, wire("GET", "api.example.com", "/dir/x"), kAccepted},
      {"a longer name is not below", paths, wire("GET", "api.example.com", "/allowedmore"),
       "the github credential may only reach /allowed, /dir/ on api.example.com"},
      {"the query does not make a path allowed", paths, wire("GET", "api.example.com", "/other?/allowed"),
       "the github credential may only reach /allowed, /dir/ on api.example.com"},
      {"a rule covers", ruled, wire("POST", "api.example.com", "/upload/1"), kAccepted},
      {"no rule covers", ruled, wire("GET", "api.example.com", "/upload/1?q=2"),
       "the github credential may do GET on api.example.com under /v1; POST on api.example.com under /upload "
       "\u2014 not GET api.example.com/upload/1"},
      {"rules with no default method leave none to send", none, wire("GET", "api.example.com", "/"),
       "the github credential sends , not GET"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, outcomeOf<ServiceError>([&] { c.pins.allow(c.call, "the github credential"); }));
  }
  // The second argument of allow opens the sentence as given, so an operation's name works as well
  // as a credential's.
  EXPECT_EQ("mail.send speaks https, not ftp",
            sentenceOf<ServiceError>([&] { any.allow(wire("GET", "api.example.com", "/", "ftp"), "mail.send"); }));
}

// attached gives the header `pins` attach `credential` as, or the sentence
// it is refused with after "refused: ".
std::string attached(const Pins& pins, std::string_view credential) {
  std::string line;
  const std::string outcome = outcomeOf<ServiceError>([&] {
    // The bytes are copied into line while header is still alive. When attach throws, line stays
    // empty and the outcome is used instead.
    const auto header = pins.attach(crypto::bytesOf(credential));
    const auto view = header.value.view();
    line = header.header + ": " + std::string(view.begin(), view.end());
  });
  return outcome == kAccepted ? line : "refused: " + outcome;
}

// Only "{value}" is filled in, at each place it occurs; another closed placeholder is refused by
// name, and an unclosed brace is plain text. Control characters are refused whether they come from
// the credential or from the template, as the tab case shows.
TEST(PinsTest, AttachesTheCredentialAsOneHeader) {
  const Pins bearer = *Pins::derived(secret({"a.example"}));
  // Works on a copy, so that the bearer pins stay as derived for the other cases.
  auto with = [&bearer](std::string valueTemplate) {
    Pins pins = bearer;
    pins.valueTemplate = std::move(valueTemplate);
    return pins;
  };
  Pins query = bearer;
  // Set by hand, since the pins derived above all have "header" here.
  query.authKind = "query";
  const struct {
    const char* why;
    // Held by value because several cases are built from temporaries.
    Pins pins;
    std::string credential;
    const char* result;
  } kCases[] = {
      {"bearer", bearer, "abc", "authorization: Bearer abc"},
      {"cookie", *Pins::derived(secret({"a.example"}, {}, "cookie")), "sid=1; t=2", "cookie: sid=1; t=2"},
      {"every placeholder", with("{value}/{value}"), "k", "authorization: k/k"},
      {"no placeholder", with("fixed"), "k", "authorization: fixed"},
      {"an opening brace without a closing one is literal", with("a {value"), "k", "authorization: a {value"},
      {"a brace after a placeholder", with("{value} {x"), "k", "authorization: k {x"},
      {"invalid UTF-8 becomes U+FFFD", bearer, "a\xff", "authorization: Bearer a\xEF\xBF\xBD"},
      {"another placeholder", with("{user}:{value}"), "k",
       "refused: the authorization template wants user, and a credential this phone announced is one string"},
      {"an empty credential alone", with("{value}"), "", "refused: that credential produced no header"},
      {"a line feed in the credential", bearer, "abc\nX-Evil: 1",
       "refused: control characters in a header value are how one header becomes two"},
      {"DEL in the credential", bearer, "a\x7f",
       "refused: control characters in a header value are how one header "
       "becomes two"},
      {"a tab in the template", with("\t{value}"), "k",
       "refused: control characters in a header value are how one header becomes two"},
      {"not a header credential", query, "k", "refused: this build attaches header credentials only"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.result, attached(c.pins, c.credential));
  }
}

TEST(PinsTest, ARefusalNeverQuotesTheCredential) {
  const Pins bearer = *Pins::derived(secret({"a.example"}));
  // The line break at the end is what makes attach refuse; without it there would be no sentence
  // to search.
  const std::string sentence =
      sentenceOf<ServiceError>([&] { (void)bearer.attach(crypto::bytesOf("canary-7f3a\r\n")); });
  // Looks for the beginning of the credential only, so that a sentence quoting just a part of it
  // fails too.
  EXPECT_EQ(std::string::npos, sentence.find("canary")) << sentence;
}

}  // namespace
}  // namespace vellacort::service
