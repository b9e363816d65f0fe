// Screens brokered calls through the real vellacort-service: a home made by
// `init`, a prepared "secrets.json", no phone paired, and an agent on the
// socket asking "proxy.request". Every screening refusal must come back
// word for word, and a call that passes every check must stop only at the
// missing phone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/LineClient.hpp"
#include "support/ServeHarness.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// An em dash between spaces, held as a std::string so that a row can join it between two literals
// with +, which plain literals do not allow.
const std::string kDash = " \u2014 ";

// The `serve` here hides the harness's own, so a test in this class names its secrets whenever it
// starts the service.
class BrokerServeTest : public e2e::ServeHarness {
 protected:
  // serve makes the home, keeps the listener on the loopback address,
  // writes `secrets` as the announced secrets and serves.
  void serve(const std::string& secrets) {
    initLoopback();
    // The secrets are in place before the program starts, so its first call already finds them.
    announce(secrets);
    // The harness's name is spelled out because a bare serve() would find only the overload above,
    // which needs an argument. A failed assertion returns from this helper alone, and the test
    // then goes on to its own check of the connection.
    ASSERT_EQ(3u, ServeHarness::serve().size());
  }
};

// With no phone paired, a call that slips past a check it should fail comes back with the missing
// phone's sentence instead of its own, so each row also shows that its check comes before the
// phone is looked for.
TEST_F(BrokerServeTest, EveryScreeningRefusalComesBackWordForWord) {
  // Adjacent literals join into one JSON array. `github` has a host and no rules, `nohost` has a
  // blank host, and `ruled` allows only GET under /v1. In `tampered` the raw string keeps \r\n as
  // JSON escapes, so the parsed user agent holds a real line break, and the row naming that secret
  // expects it to be unknown.
  serve(R"([{"hosts":["api.github.com"],"kind":"bearer","name":"github","rules":[],"updatedAt":1700000000},)"
        R"({"hosts":[" "],"kind":"bearer","name":"nohost","rules":[],"updatedAt":1700000000},)"
        R"({"hosts":["api.ruled.test"],"kind":"bearer","name":"ruled",)"
        R"("rules":[{"hosts":["api.ruled.test"],"methods":["GET"],"paths":["/v1"]}],"updatedAt":1700000000},)"
        R"({"hosts":["www.example.test"],"kind":"cookie","name":"tampered","rules":[],"updatedAt":1700000000,)"
        R"("userAgent":"Mozilla\r\nX-Injected: 1"}])");
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  // The connection introduces itself before any row is sent, and the rows are meant for a caller
  // with the agent scope.
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);

  // The sound request the rows start from: the last row sends it unchanged with a reason and
  // expects to reach the missing phone, so a row altering one key is refused for that key.
  const json get = {{"method", "GET"}, {"url", "https://api.github.com/user"}, {"secret", "github"}};
  // Works on a copy, so no row affects another. A key already there is replaced and a new one
  // added: "timeout" becomes an extra key, while nullptr leaves "url" present as a JSON null.
  const auto with = [&get](const std::string& key, json value) {
    json out = get;
    out[key] = std::move(value);
    return out;
  };
  // Rows without "operation" expect the wording of http.request. Sizes sit just past their limits:
  // a body of 131073 bytes against 131072. Accept and ACCEPT are distinct JSON keys, so both reach
  // the service, and %2E%2e is an encoded "..", refused like a plain one.
  const struct {
    const char* why;
    json op;
    std::string sentence;
  } kCases[] = {
      {"an unknown operation", {{"operation", "no.such"}, {"request", get}}, "no such operation"},
      {"no request", json::object(), "the request is an object with method, url, headers and body"},
      {"an extra key",
       {{"request", with("timeout", 5)}},
       "a request is body, headers, method, secret, url and nothing else" + kDash + "not timeout"},
      {"no secret",
       {{"request", {{"method", "GET"}, {"url", "https://api.github.com/"}}}},
       "http.request needs the name of the credential to attach" + kDash +
           "the ones you may ask for, and where each may be sent, come back from a credentials listing"},
      {"a secret nobody announced", {{"request", with("secret", "stripe")}}, "no credential called stripe"},
      {"a secret the file could not keep", {{"request", with("secret", "tampered")}}, "no credential called tampered"},
      {"a secret with no host",
       {{"request", with("secret", "nohost")}},
       "nothing says where nohost may be sent, so it cannot be attached to a request; a credential is only ever "
       "spent on a host the phone pinned"},
      {"no method",
       {{"request", {{"url", "https://api.github.com/"}, {"secret", "github"}}}},
       "http.request sends GET or POST or PUT or PATCH or DELETE, and no method was named"},
      {"no url", {{"request", with("url", nullptr)}}, "the url is missing or implausibly long"},
      {"a port out of range", {{"request", with("url", "https://api.github.com:99999/")}}, "that is not a usable url"},
      {"plain http", {{"request", with("url", "http://api.github.com/")}}, "http.request speaks https, not http"},
      {"a password",
       {{"request", with("url", "https://me:pw@api.github.com/")}},
       "credentials in the url are not how this works"},
      {"a fragment",
       {{"request", with("url", "https://api.github.com/#top")}},
       "a fragment never reaches the server, so it has no business in something the user approves"},
      {"a space",
       {{"request", with("url", "https://api.github.com/a b")}},
       "the path has a space or a control character in it" + kDash +
           "percent-encode it, so what the user reads is what goes on the wire"},
      {"a dot segment",
       {{"request", with("url", "https://api.github.com/a/%2E%2e/admin")}},
       "that is not a usable url"},
      {"headers as text", {{"request", with("headers", "x")}}, "headers are an object of names to text"},
      {"a bad header name", {{"request", with("headers", {{"X_Y", "1"}})}}, "header name not usable: X_Y"},
      {"two spellings",
       {{"request", with("headers", {{"Accept", "a"}, {"ACCEPT", "b"}})}},
       "accept is named twice, and two spellings of one header are two requests \u2014 send it once, under one "
       "name"},
      {"the transport's header",
       {{"request", with("headers", {{"Host", "x"}})}},
       "host belongs to the transport, not to the caller"},
      {"a long value",
       {{"request", with("headers", {{"X-A", std::string(1025, 'a')}})}},
       "x-a: expected text under 1024 characters"},
      {"a split header",
       {{"request", with("headers", {{"X-A", "a\r\nB: c"}})}},
       "x-a: control characters in a header value are how one header becomes two"},
      {"the credential's header",
       {{"request", with("headers", {{"Authorization", "Bearer x"}})}},
       "authorization is the broker's to fill" + kDash + "send it empty, or leave it out"},
      {"a body that is not text",
       {{"request", with("body", 3)}},
       "the body is text" + kDash + "encode bytes yourself, so the encoding is part of what the user approves"},
      {"a body too large", {{"request", with("body", std::string(131073, 'b'))}}, "the body is over 131072 bytes"},
      {"another host",
       {{"request", with("url", "https://evil.example/")}},
       "the github credential may only reach api.github.com" + kDash + "not evil.example"},
      {"a method the pins lack",
       {{"request", with("method", "HEAD")}},
       "the github credential sends GET or POST or PUT or PATCH or DELETE, not HEAD"},
      {"outside the rules",
       {{"request", {{"method", "GET"}, {"url", "https://api.ruled.test/v2"}, {"secret", "ruled"}}}},
       "the ruled credential may do GET on api.ruled.test under /v1" + kDash + "not GET api.ruled.test/v2"},
      {"a mail with no gmail secret",
       {{"operation", "mail.send"},
        {"request", {{"method", "POST"}, {"url", "https://gmail.googleapis.com/gmail/v1/users/me/messages/send"}}}},
       "mail.send attaches the gmail credential and no phone here holds one" + kDash +
           "write one on your phone, pinned to gmail.googleapis.com, sign into the provider there, or name another "
           "with `secret`"},
      {"a reason with a tab", {{"request", get}, {"reason", "a\tb"}}, "reason has control characters in it"},
      {"everything in order",
       {{"request", get}, {"reason", "read my profile"}},
       "no phone is paired with this computer"},
  };
  // All rows share one connection, so a refusal must leave it open and usable for the next row.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The row is const, so the protocol's own "op" key goes into a copy; it is separate from
    // "operation", which names what the agent wants done.
    json op = c.op;
    op["op"] = "proxy.request";
    // The whole reply is compared, so an additional key fails the row as surely as a changed word.
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ((json{{"ok", false}, {"error", c.sentence}}), agent.call(op));
  }
}

}  // namespace
}  // namespace vellacort::service
