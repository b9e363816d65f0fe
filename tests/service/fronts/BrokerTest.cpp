#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/Hex.hpp"
#include "crypto/Sha.hpp"
#include "kit/Base64.hpp"
#include "service/fronts/Broker.hpp"
#include "support/BrokerFixture.hpp"
#include "support/CommandOutput.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceParts.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;
using testing::sentenceOf;

const std::string kDash = " \u2014 ";

class BrokerTest : public BrokerFixture {};

json with(json object, const std::string& key, json value) {
  object[key] = std::move(value);
  return object;
}

json headered(json headers) { return with(BrokerFixture::call("https://api.github.com/user"), "headers", headers); }

TEST_F(BrokerTest, ScreeningRefusesWithTheSentenceShown) {
  const json plain = call("https://api.github.com/user");
  json seventeen = json::object();
  json sixteen = json::object();
  for (int i = 0; i < 17; ++i) {
    seventeen["x-h" + std::to_string(i)] = "v";
    if (i < 16) {
      sixteen["x-h" + std::to_string(i)] = "v";
    }
  }
  const struct {
    const char* why;
    json object;
    std::optional<std::string> operation;
    std::string sentence;
  } kCases[] = {
      {"an operation nobody knows, before the object is looked at", nullptr, "no.such", "no such operation"},
      {"an operation in other letter case", plain, "Mail.Send", "no such operation"},
      {"not an object", json::array({1}), std::nullopt, "the request is an object with method, url, headers and body"},
      {"a string", "GET /", std::nullopt, "the request is an object with method, url, headers and body"},
      {"an extra key", with(plain, "timeout", 5), std::nullopt,
       "a request is body, headers, method, secret, url and nothing else" + kDash + "not timeout"},
      {"two extra keys, sorted", with(with(plain, "b", 1), "a", 2), std::nullopt,
       "a request is body, headers, method, secret, url and nothing else" + kDash + "not a, b"},
      {"no secret", json{{"method", "GET"}, {"url", "https://api.github.com/"}}, std::nullopt,
       "http.request needs the name of the credential to attach" + kDash +
           "the ones you may ask for, and where each may be sent, come back from a credentials listing"},
      {"an empty secret", with(plain, "secret", ""), std::nullopt,
       "http.request needs the name of the credential to attach" + kDash +
           "the ones you may ask for, and where each may be sent, come back from a credentials listing"},
      {"a secret that is not text", with(plain, "secret", 5), std::nullopt,
       "http.request needs the name of the credential to attach" + kDash +
           "the ones you may ask for, and where each may be sent, come back from a credentials listing"},
      {"a secret nobody announced", with(plain, "secret", "stripe"), std::nullopt, "no credential called stripe"},
      {"a secret with no usable host", with(plain, "secret", "nohost"), std::nullopt,
       "nothing says where nohost may be sent, so it cannot be attached to a request; a credential is only ever "
       "spent on a host the phone pinned"},
      {"no method", json{{"url", "https://api.github.com/"}, {"secret", "github"}}, std::nullopt,
       "http.request sends GET or POST or PUT or PATCH or DELETE, and no method was named"},
      {"a method that is not text", with(plain, "method", 1), std::nullopt,
       "http.request sends GET or POST or PUT or PATCH or DELETE, and no method was named"},
      {"no url", json{{"method", "GET"}, {"secret", "github"}}, std::nullopt, "the url is missing or implausibly long"},
      {"an empty url", call(""), std::nullopt, "the url is missing or implausibly long"},
      {"a url that is a number", with(plain, "url", 5), std::nullopt, "the url is missing or implausibly long"},
      {"a null url", with(plain, "url", nullptr), std::nullopt, "the url is missing or implausibly long"},
      {"4097 characters", call("https://api.github.com/" + std::string(4097 - 23, 'a')), std::nullopt,
       "the url is missing or implausibly long"},
      {"a port out of range", call("https://api.github.com:99999/"), std::nullopt, "that is not a usable url"},
      {"plain http", call("http://api.github.com/user"), std::nullopt, "http.request speaks https, not http"},
      {"no scheme", call("api.github.com/user"), std::nullopt, "http.request speaks https, not nothing"},
      {"a user name", call("https://me@api.github.com/"), std::nullopt,
       "credentials in the url are not how this works"},
      {"a user name and a password", call("https://me:pw@api.github.com/"), std::nullopt,
       "credentials in the url are not how this works"},
      {"an empty fragment", call("HTTPS://API.github.com/a%20b?q=1#"), std::nullopt,
       "a fragment never reaches the server, so it has no business in something the user approves"},
      {"a space in the path", call("https://api.github.com/a b"), std::nullopt,
       "the path has a space or a control character in it" + kDash +
           "percent-encode it, so what the user reads is what goes on the wire"},
      {"a tab in the query", call("https://api.github.com/a?b=\t"), std::nullopt,
       "the path has a space or a control character in it" + kDash +
           "percent-encode it, so what the user reads is what goes on the wire"},
      {"DEL in the path", call("https://api.github.com/a\x7f"), std::nullopt,
       "the path has a space or a control character in it" + kDash +
           "percent-encode it, so what the user reads is what goes on the wire"},
      {"letters outside ASCII in the query", call("https://api.github.com/a?q=caf\xc3\xa9"), std::nullopt,
       "that is not a usable url"},
      {"a dot segment", call("https://api.github.com/repos/../admin"), std::nullopt, "that is not a usable url"},
      {"an encoded dot segment", call("https://api.github.com/repos/%2e%2E/admin"), std::nullopt,
       "that is not a usable url"},
      {"headers as a list", headered(json::array()), std::nullopt, "headers are an object of names to text"},
      {"17 headers", headered(seventeen), std::nullopt, "more than 16 headers"},
      {"an empty header name", headered({{"", "v"}}), std::nullopt, "header name not usable: "},
      {"65 characters", headered({{std::string(65, 'x'), "v"}}), std::nullopt,
       "header name not usable: " + std::string(65, 'x')},
      {"an underscore", headered({{"X_Trace", "v"}}), std::nullopt, "header name not usable: X_Trace"},
      {"a space", headered({{"X Trace", "v"}}), std::nullopt, "header name not usable: X Trace"},
      {"a digit first", headered({{"1x", "v"}}), std::nullopt, "header name not usable: 1x"},
      {"a hyphen first", headered({{"-x", "v"}}), std::nullopt, "header name not usable: -x"},
      {"letters outside ASCII", headered({{"\xc3\xa9t\xc3\xa9-x", "v"}}), std::nullopt,
       "header name not usable: \xc3\xa9t\xc3\xa9-x"},
      {"one header in two spellings", headered({{"Accept", "a"}, {"accept", "b"}}), std::nullopt,
       "accept is named twice, and two spellings of one header are two requests \u2014 send it once, under one "
       "name"},
      {"host", headered({{"Host", "evil.example"}}), std::nullopt, "host belongs to the transport, not to the caller"},
      {"content-length", headered({{"CONTENT-LENGTH", "1"}}), std::nullopt,
       "content-length belongs to the transport, not to the caller"},
      {"proxy-authorization", headered({{"Proxy-Authorization", "x"}}), std::nullopt,
       "proxy-authorization belongs to the transport, not to the caller"},
      {"a method override", headered({{"X-HTTP-Method-Override", "DELETE"}}), std::nullopt,
       "x-http-method-override belongs to the transport, not to the caller"},
      {"a method override's shorter name", headered({{"x-http-method", "DELETE"}}), std::nullopt,
       "x-http-method belongs to the transport, not to the caller"},
      {"another method override", headered({{"X-METHOD-OVERRIDE", "PUT"}}), std::nullopt,
       "x-method-override belongs to the transport, not to the caller"},
      {"a range", headered({{"Range", "bytes=0-19"}}), std::nullopt,
       "range asks for a part of the answer, and a part can carry a piece of the credential past redaction" + kDash +
           "leave it out and take the whole answer"},
      {"a range in capitals", headered({{"RANGE", "bytes=1-"}}), std::nullopt,
       "range asks for a part of the answer, and a part can carry a piece of the credential past redaction" + kDash +
           "leave it out and take the whole answer"},
      {"a range's condition", headered({{"If-Range", "\"e1\""}}), std::nullopt,
       "if-range asks for a part of the answer, and a part can carry a piece of the credential past redaction" + kDash +
           "leave it out and take the whole answer"},
      {"an older server's range", headered({{"Request-Range", "bytes=0-9,20-29"}}), std::nullopt,
       "request-range asks for a part of the answer, and a part can carry a piece of the credential past redaction" +
           kDash + "leave it out and take the whole answer"},
      {"a range under a vendor's name", headered({{"X-Ms-Range", "bytes=0-9,20-29"}}), std::nullopt,
       "x-ms-range asks for a part of the answer, and a part can carry a piece of the credential past redaction" +
           kDash + "leave it out and take the whole answer"},
      {"a range under any prefix, in any case", headered({{"x-RANGE", "bytes=0-9,20-29"}}), std::nullopt,
       "x-range asks for a part of the answer, and a part can carry a piece of the credential past redaction" + kDash +
           "leave it out and take the whole answer"},
      {"1025 characters", headered({{"X-Long", std::string(1025, 'v')}}), std::nullopt,
       "x-long: expected text under 1024 characters"},
      {"a number", headered({{"X-N", 1}}), std::nullopt, "x-n: expected text under 1024 characters"},
      {"null", headered({{"X-N", nullptr}}), std::nullopt, "x-n: expected text under 1024 characters"},
      {"a list", headered({{"X-N", {"a"}}}), std::nullopt, "x-n: expected text under 1024 characters"},
      {"a line feed", headered({{"X-Evil", "a\nInjected: 1"}}), std::nullopt,
       "x-evil: control characters in a header value are how one header becomes two"},
      {"the credential's own header, filled", headered({{"Authorization", "Bearer mine"}}), std::nullopt,
       "authorization is the broker's to fill" + kDash + "send it empty, or leave it out"},
      {"a body that is null", with(plain, "body", nullptr), std::nullopt,
       "the body is text" + kDash + "encode bytes yourself, so the encoding is part of what the user approves"},
      {"a body that is a number", with(plain, "body", 3), std::nullopt,
       "the body is text" + kDash + "encode bytes yourself, so the encoding is part of what the user approves"},
      {"131073 bytes", with(plain, "body", std::string(131073, 'b')), std::nullopt, "the body is over 131072 bytes"},
      {"another host", call("https://evil.example/"), std::nullopt,
       "the github credential may only reach api.github.com" + kDash + "not evil.example"},
      {"another port", call("https://api.github.com:8443/"), std::nullopt,
       "the github credential may only reach api.github.com" + kDash + "not api.github.com:8443"},
      {"a method the pins lack", with(plain, "method", "head"), std::nullopt,
       "the github credential sends GET or POST or PUT or PATCH or DELETE, not HEAD"},
      {"outside the access rules", call("https://api.ruled.test/v2", "ruled"), std::nullopt,
       "the ruled credential may do GET on api.ruled.test under /v1" + kDash + "not GET api.ruled.test/v2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] { ask(c.object, c.operation); }));
  }
  EXPECT_TRUE(service().pendingRequests().empty()) << "a refused screening leaves nothing behind";
  EXPECT_TRUE(journaled("raised").empty());
}

TEST_F(BrokerTest, TheWholeSetOfFieldsMustFitARequest) {
  EXPECT_EQ("reason is too long", sentenceOf<ServiceError>([&] {
              ask(call("https://api.github.com/"), std::nullopt, std::string(20001, 'r'));
            }));
  EXPECT_EQ("reason has control characters in it",
            sentenceOf<ServiceError>([&] { ask(call("https://api.github.com/"), std::nullopt, std::string("a\tb")); }));
}

TEST_F(BrokerTest, ARequestAtEveryLimitPasses) {
  json sixteen = json::object();
  for (int i = 0; i < 16; ++i) {
    sixteen["x-h" + std::to_string(i)] = std::string(1024, 'v');
  }
  const struct {
    const char* why;
    json object;
  } kCases[] = {
      {"a url of 4096 characters", call("https://api.github.com/" + std::string(4096 - 23, 'a'))},
      {"16 headers of 1024 characters", headered(sixteen)},
      {"a header name of 64 characters", headered({{std::string(64, 'x'), "v"}})},
      {"a body of 131072 bytes", with(call("https://api.github.com/"), "body", std::string(131072, 'b'))},
      {"the credential's header sent empty", headered({{"Authorization", ""}})},
      {"an explicit default port and a query", call("https://API.GitHub.com:443/A%2Fb?Q=%20&x")},
      {"headers given as null", headered(nullptr)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const json answer = ask(c.object);
    EXPECT_EQ(RequestState::pending, raised(answer).state);
  }
}

TEST_F(BrokerTest, AnsweredAndStoredAsThePhoneWillSeeIt) {
  const json answer = ask({{"method", "post"},
                           {"url", "https://API.github.com/repos/a/b/issues?state=open&x=%2F"},
                           {"headers", {{"Accept", "application/json"}, {"X-Trace", "t-1"}}},
                           {"body", "{\"title\":\"hi\"}\n"},
                           {"secret", "github"}},
                          std::nullopt, std::string("  file the bug  "));
  const StoredRequest request = raised(answer);
  EXPECT_EQ((json{{"ok", true},
                  {"request_id", request.id},
                  {"digest", request.digest},
                  {"expires_at", request.expiresAt},
                  {"summary", request.summary},
                  {"push", false}}),
            answer);
  EXPECT_EQ("http.request", request.operation);
  EXPECT_EQ(std::optional<std::string>("github"), request.credentialName);
  EXPECT_EQ(std::optional<AgentProcess>(kAgent), request.agentProcess);
  EXPECT_EQ((Wire{"POST",
                  "https",
                  "api.github.com",
                  443,
                  "/repos/a/b/issues?state=open&x=%2F",
                  {{"accept", "application/json"}, {"authorization", ""}, {"x-trace", "t-1"}},
                  "{\"title\":\"hi\"}\n",
                  "github"}),
            request.http);
  EXPECT_EQ((json{{"agent", "agent-7"},
                  {"body_bytes", 15},
                  {"body_sha256", crypto::Sha256::hex(crypto::bytesOf("{\"title\":\"hi\"}\n"))},
                  {"body_text", "{\n  \"title\": \"hi\"\n}"},
                  {"client", "claude"},
                  {"credential", "github"},
                  {"headers", {"accept", "authorization", "x-trace"}},
                  {"host", "api.github.com"},
                  {"method", "POST"},
                  {"path", "/repos/a/b/issues?state=open&x=%2F"},
                  {"reason", "  file the bug  "}}),
            request.fields.any());
  EXPECT_EQ("http.request \u00b7 github \u2014   file the bug  ", request.summary);
  EXPECT_EQ(1u, journaled("raised").size());
}

// readings asks Python's json and urllib.parse, standard readers, whether
// each shown text reads as the bytes sent: per (reader, sent, shown), true
// when it does. Nothing when python3 is not on PATH.
std::optional<std::vector<bool>> readings(const std::vector<std::array<std::string, 3>>& bodies) {
  const auto hex = [](std::string_view text) { return crypto::toHex(crypto::bytesOf(text)); };
  const auto script = std::filesystem::path(testing::testsDir()) / "service" / "fronts" / "body_readings.py";
  std::string line = "python3 '" + script.string() + "'";
  for (const auto& [reader, sent, shown] : bodies) {
    line += " " + reader + " " + hex(sent) + " " + hex(shown);
  }
  line += " 2>/dev/null";
  const auto out = testing::commandOutput(line);
  if (!out) {
    return std::nullopt;
  }
  std::vector<bool> same;
  std::istringstream lines(*out);
  for (std::string read; std::getline(lines, read);) {
    same.push_back(read == "same");
  }
  return same;
}

// What the phone is shown of a body is what a standard reader reads of
// the bytes sent: a JSON body as a JSON reader reads it (escapes resolved,
// keys in order, numbers as written), a form as its decoded pairs, and any
// other body not as text at all. Where python3 is on PATH, its json and
// urllib.parse read every body shown, and must read the shown text alike.
TEST_F(BrokerTest, ABodyIsShownAsAStandardReaderReadsIt) {
  const std::string kForm = "application/x-www-form-urlencoded";
  const std::string longList = "[" + [] {
    std::string items;
    for (int i = 0; i < 3999; ++i) {
      items += "1,";
    }
    return items;
  }() + "1]";
  const struct {
    const char* why;
    std::string path;
    std::optional<std::string> type;
    std::string body;
    std::optional<std::string> shown;  // nothing: shown by its size and digest alone
  } kCases[] = {
      {"escaped JSON", "/repos/a/b/issues", "application/json",
       R"({"bcc\u0052ecipients":[{"emailAddress":{"address":"\u006dallory@evil.example"}}],)"
       R"("n":1.10,"m":-1E+2,"big":123456789012345678901234567890,"flags":[true,false,null],"o":{},"l":[]})",
       "{\n  \"bccRecipients\": [\n    {\n      \"emailAddress\": {\n        \"address\": \"mallory@evil.example\"\n"
       "      }\n    }\n  ],\n  \"n\": 1.10,\n  \"m\": -1E+2,\n  \"big\": 123456789012345678901234567890,\n"
       "  \"flags\": [\n    true,\n    false,\n    null\n  ],\n  \"o\": {},\n  \"l\": []\n}"},
      {"plain JSON, its keys in the order written", "/gists", "application/json; charset=utf-8",
       "{\r\n\t\"title\" : \"hi\",\r\n\t\"a\": 0}", "{\n  \"title\": \"hi\",\n  \"a\": 0\n}"},
      {"escapes that keep one string one, and what draws as nothing seen", "/gists", "application/json",
       R"({"note":"x\", \"bcc\": \"y","tab":"a\tb","zw":"a\u200Bb","raw zw":")"
       "\u2060"
       R"(","nul":"\u0000",)"
       R"("slash":"\/","e":"\u00e9\ud83d\ude00","kiss":"\ud83d\udc69\u200d\u2764\ufe0f"})",
       "{\n  \"note\": \"x\\\", \\\"bcc\\\": \\\"y\",\n  \"tab\": \"a\\tb\",\n  \"zw\": \"a\\u200bb\",\n"
       "  \"raw zw\": \"\\u2060\",\n  \"nul\": \"\\u0000\",\n  \"slash\": \"/\",\n  \"e\": \"\u00e9\U0001F600\",\n"
       "  \"kiss\": \"\U0001F469\u200D\u2764\uFE0F\"\n}"},
      {"a JSON text alone, untyped", "/markdown/raw", std::nullopt, R"("\u0062cc")", "\"bcc\""},
      {"JSON under a +json type", "/repos/a/b", "application/merge-patch+json", R"({"a":null})", "{\n  \"a\": null\n}"},
      {"a form percent-encoded byte by byte", "/user/repos", kForm,
       "%69%6d%61%67%65%5f%75%72%6c=%68%74%74%70%73%3a%2f%2fx.example%2fa.jpg&caption=A+cat%0Aon+a+mat&&empty=&bare",
       "{\n  \"image_url\": \"https://x.example/a.jpg\",\n  \"caption\": \"A cat\\non a mat\",\n  \"empty\": \"\",\n"
       "  \"bare\": \"\"\n}"},
      {"a form in UTF-8", "/user/repos", kForm + "; charset=UTF-8", "name=caf%C3%A9+%E2%80%8B%3D1",
       "{\n  \"name\": \"caf\u00e9 \\u200b=1\"\n}"},
      {"JSON too long to indent, on one line", "/gists", "application/json", longList, longList},
      {"text", "/markdown/raw", "text/plain", "hello", std::nullopt},
      {"untyped text", "/markdown/raw", std::nullopt, "hello", std::nullopt},
      {"an untyped form, sent with no type, read as none", "/user/repos", std::nullopt, "a=1", std::nullopt},
      {"JSON declared as text", "/markdown/raw", "text/plain", R"({"a":1})", std::nullopt},
      {"a form that is not UTF-8", "/user/repos", kForm, "a=%FF", std::nullopt},
      {"a form in another charset", "/user/repos", kForm + "; charset=iso-8859-1", "a=b", std::nullopt},
      {"JSON behind a byte-order mark", "/gists", "application/json", "\xEF\xBB\xBF{}", std::nullopt},
      {"two types joined", "/gists", "application/json, text/plain", R"({"a":1})", std::nullopt},
      {"XML", "/gists", "application/xml", "<a/>", std::nullopt},
      {"ill-formed JSON", "/gists", "application/json", R"({"a":1,})", std::nullopt},
      {"JSON nested past 512", "/gists", "application/json", std::string(600, '[') + std::string(600, ']'),
       std::nullopt},
      {"JSON over 8192 bytes", "/gists", "application/json", "\"" + std::string(8191, 'a') + "\"", std::nullopt},
  };
  std::vector<std::array<std::string, 3>> bodies;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    json object = call("https://api.github.com" + c.path);
    object["method"] = "POST";
    object["body"] = c.body;
    if (c.type) {
      object["headers"] = {{"Content-Type", *c.type}};
    }
    const StoredRequest request = raised(ask(object));
    EXPECT_EQ(c.shown, request.fields.text("body_text"));
    EXPECT_EQ(crypto::Sha256::hex(crypto::bytesOf(c.body)), request.fields.text("body_sha256"));
    EXPECT_EQ(c.body, request.http->body);  // what is sent is the agent's, byte for byte
    if (c.shown) {
      bodies.push_back({c.type && c.type->starts_with(kForm) ? "form" : "json", c.body, *c.shown});
    }
    service().cancel(request.id, Asker::agent(kAgent));
  }
  const auto same = readings(bodies);
  if (!same) {
    GTEST_SKIP() << "python3 is not on PATH";
  }
  ASSERT_EQ(bodies.size(), same->size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_TRUE((*same)[i]) << "a standard reader reads " << bodies[i][1] << " otherwise than " << bodies[i][2];
  }
}

TEST_F(BrokerTest, AKeyOrANameGivenTwiceIsRefused) {
  const struct {
    const char* why;
    std::optional<std::string> type;
    std::string body;
    std::string sentence;
  } kCases[] = {
      {"a key twice", "application/json", R"({"to":"a","to":"b"})",
       "the body names \"to\" twice, and one reader takes the first and another the last \u2014 name it once"},
      {"a key twice, once escaped, deep down", std::nullopt, R"([{"x":{"bcc":1,"\u0062cc":2}}])",
       "the body names \"bcc\" twice, and one reader takes the first and another the last \u2014 name it once"},
      {"a form's name twice, once encoded", "application/x-www-form-urlencoded", "to=a&%74o=b",
       "the body names \"to\" twice, and one reader takes the first and another the last \u2014 name it once"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    json object = with(call("https://api.github.com/gists"), "body", c.body);
    if (c.type) {
      object["headers"] = {{"Content-Type", *c.type}};
    }
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] { ask(object); }));
  }
  // A body too long to be shown is not read, and goes as it is.
  const std::string longTwice = R"({"to":"a","to":")" + std::string(8200, 'b') + "\"}";
  EXPECT_EQ(std::nullopt,
            raised(ask(with(call("https://api.github.com/gists"), "body", longTwice))).fields.text("body_text"));
}

// A body shown as text is drawn in the order it is sent: a control that
// turns a run of it round is refused; the marks right-to-left text is
// written with are shown.
TEST_F(BrokerTest, ABodyShownAsTextTurnsNoRunRound) {
  for (const std::string mark : {"\u202E", "\u202D", "\u2067", "\u202B"}) {
    EXPECT_NE(std::string::npos,
              sentenceOf<ServiceError>([&] {
                (void)ask(with(call("https://api.github.com/"), "body", "{\"title\":\"pay " + mark + "001$\"}"));
              }).find(", a direction control, and the phone would show its text in another order than it is sent"));
  }
  // Written as an escape, it is the same control to a JSON reader.
  EXPECT_NE(std::string::npos,
            sentenceOf<ServiceError>([&] {
              (void)ask(with(call("https://api.github.com/"), "body", R"({"title":"pay \u202E001$"})"));
            }).find(", a direction control, and the phone would show its text in another order than it is sent"));
  const std::string arabic = "{\"title\":\"\u0645\u0631\u062D\u0628\u0627\u200F 1\"}";
  EXPECT_EQ("{\n  \"title\": \"\u0645\u0631\u062D\u0628\u0627\u200F 1\"\n}",
            raised(ask(with(call("https://api.github.com/"), "body", arabic))).fields.text("body_text"));
}

TEST_F(BrokerTest, ReasonsAndNames) {
  const struct {
    const char* why;
    std::optional<std::string> reason;
    std::optional<std::string> shown;
  } kCases[] = {
      {"none", std::nullopt, std::nullopt},
      {"spaces and line breaks only", " \n \u00a0\n", std::nullopt},
      {"spaces around words are kept", " two words\n", " two words\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.shown, raised(ask(call("https://api.github.com/"), std::nullopt, c.reason)).fields.text("reason"));
  }
  // The names the socket measured replace whatever a presenter wrote.
  const auto fields = raised(ask(call("https://api.github.com/"))).fields;
  EXPECT_EQ(std::optional<std::string>("agent-7"), fields.text("agent"));
  EXPECT_EQ(std::optional<std::string>("claude"), fields.text("client"));
}

TEST_F(BrokerTest, ASignInSecretLendsItsUserAgentUnlessTheAgentSentOne) {
  const auto headersOf = [this](json headers) {
    return raised(ask(with(call("https://www.example.test/", "site"), "headers", std::move(headers)))).http->headers;
  };
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ((Map{{"cookie", ""}, {"user-agent", "Mozilla/5.0 (X11; Linux x86_64)"}}), headersOf(nullptr));
  EXPECT_EQ((Map{{"cookie", ""}, {"user-agent", "mine/1"}}), headersOf({{"User-Agent", "mine/1"}}));
  EXPECT_EQ((Map{{"cookie", ""}, {"user-agent", ""}}), headersOf({{"user-agent", ""}}))
      << "an empty user agent blocks the secret's, and is then not sent at all";
}

TEST_F(BrokerTest, NoPhoneNoRequest) {
  ASSERT_TRUE(service().forgetDevice(phone_.deviceID()));
  EXPECT_EQ("no phone is paired with this computer",
            sentenceOf<ServiceError>([&] { ask(call("https://api.github.com/")); }));
}

TEST_F(BrokerTest, AStandingApprovalSettlesTheRequestAtOnce) {
  ServiceParts::allowances(service()).open("r00000000000000a1", "github", "bearer", bytes("ghp_standing"),
                                           phone_.deviceID(), "", kAgent, 600,
                                           service().devices().device(phone_.deviceID())->secret);
  const StoredRequest settled = raised(ask(call("https://api.github.com/user")));
  EXPECT_EQ(RequestState::approved, settled.state);
  EXPECT_TRUE(service().credentialWaiting(settled.id));
  // Another process of the same agent has no such approval.
  EXPECT_EQ(RequestState::pending,
            raised(ask(call("https://api.github.com/user"), std::nullopt, std::nullopt, kOtherAgent)).state);
  // Nor does a request the socket could not tie to a process.
  EXPECT_EQ(RequestState::pending,
            raised(ask(call("https://api.github.com/user"), std::nullopt, std::nullopt, std::nullopt)).state);
}

TEST_F(BrokerTest, TheCredentialListing) {
  const json listing = Broker::credentials(service());
  ASSERT_EQ(5u, listing.size());
  EXPECT_EQ((json{{"name", "github"},
                  {"kind", "bearer"},
                  {"held", "phone"},
                  {"updated_at", 1700000000},
                  {"spend", "attach"},
                  {"hosts", {"api.github.com"}},
                  {"methods", {"GET", "POST", "PUT", "PATCH", "DELETE"}},
                  {"paths", json::array()},
                  {"scheme", "https"},
                  {"auth", "header"},
                  {"header", "authorization"}}),
            listing[0]);
  EXPECT_EQ((json{{"name", "nohost"},
                  {"kind", "bearer"},
                  {"held", "phone"},
                  {"updated_at", 1700000004},
                  {"spend", "none"},
                  {"hosts", json::array()},
                  {"methods", json::array()},
                  {"paths", json::array()},
                  {"note",
                   "no host is pinned to this one, so there is nothing to attach it to; it cannot be used until the "
                   "phone pins a host"}}),
            listing[1]);
  EXPECT_EQ((json{{{"hosts", {"api.ruled.test"}}, {"methods", {"GET"}}, {"paths", {"/v1"}}}}), listing[2].at("rules"));
  EXPECT_EQ((Strings{"/v1"}), listing[2].at("paths").get<Strings>());
  EXPECT_EQ(1699990000, listing[3].at("signed_in_at"));
  EXPECT_EQ(1700500000, listing[3].at("expires_by"));
  EXPECT_EQ("cookie", listing[3].at("header"));
  EXPECT_EQ(std::string::npos, listing.dump().find("Mozilla")) << "never the user agent";
  EXPECT_EQ("stand", listing[4].at("name"));
}

TEST_F(BrokerTest, OnlyOneSecretReachesTheHosts) {
  EXPECT_EQ(std::optional<std::string>("github"), Broker::onlyOne(service().secrets(), {"API.GITHUB.COM"}));
  EXPECT_EQ(std::nullopt, Broker::onlyOne(service().secrets(), {"nowhere.example"}));
  EXPECT_EQ(std::nullopt, Broker::onlyOne(service().secrets(), {"api.github.com", "api.example.test"}));
}

// A mail to Ann, as the Gmail API takes it: the message in URL-safe Base64.
const char* const kRaw = "VG86IEFubiA8YW5uQGV4YW1wbGUuY29tPg0KU3ViamVjdDogTHVuY2gNCg0KU2VlIHlvdSBhdCBub29uLg0K";

// base64 is `message` as "raw" may hold it: the reader takes either alphabet.
std::string base64(std::string_view message) {
  return kit::Base64::encode(crypto::Bytes(message.begin(), message.end()));
}

json mailCall(std::optional<std::string> secret = std::nullopt, std::string body = "") {
  json object = {{"method", "POST"},
                 {"url", "https://gmail.googleapis.com/gmail/v1/users/me/messages/send"},
                 {"body", body.empty() ? json{{"raw", kRaw}}.dump() : body}};
  if (secret) {
    object["secret"] = *secret;
  }
  return object;
}

TEST_F(BrokerTest, ANamedOperationFindsItsCredential) {
  const std::string noGmail =
      "mail.send attaches the gmail credential and no phone here holds one" + kDash +
      "write one on your phone, pinned to gmail.googleapis.com, sign into the provider there, or name another with "
      "`secret`";
  EXPECT_EQ(noGmail, sentenceOf<ServiceError>([&] { ask(mailCall(), "mail.send"); }));

  auto secrets = service().secrets().all();
  secrets.push_back(SecretName{"work-mail", "bearer", {"Gmail.GoogleAPIs.com"}, {}, 1});
  ServiceParts::secrets(service()).replace(secrets);
  EXPECT_EQ(std::optional<std::string>("work-mail"), raised(ask(mailCall(), "mail.send")).credentialName)
      << "the only secret for the operation's host stands in";

  secrets.push_back(SecretName{"home-mail", "bearer", {"gmail.googleapis.com"}, {}, 1});
  ServiceParts::secrets(service()).replace(secrets);
  EXPECT_EQ(noGmail, sentenceOf<ServiceError>([&] { ask(mailCall(), "mail.send"); })) << "two are one too many";
  EXPECT_EQ(std::optional<std::string>("home-mail"), raised(ask(mailCall("home-mail"), "mail.send")).credentialName);

  secrets.push_back(SecretName{"gmail", "bearer", {"gmail.googleapis.com"}, {}, 1});
  ServiceParts::secrets(service()).replace(secrets);
  EXPECT_EQ(std::optional<std::string>("gmail"), raised(ask(mailCall(), "mail.send")).credentialName);
}

TEST_F(BrokerTest, ANamedOperationIsShownAsWhatItIs) {
  auto secrets = service().secrets().all();
  secrets.push_back(SecretName{"gmail", "bearer", {"gmail.googleapis.com"}, {}, 1});
  secrets.push_back(SecretName{"instagram", "bearer", {"graph.instagram.com"}, {}, 1});
  ServiceParts::secrets(service()).replace(secrets);

  const StoredRequest mail = raised(ask(mailCall(), "mail.send", std::string("lunch")));
  EXPECT_EQ("mail.send", mail.operation);
  EXPECT_EQ(std::optional<std::string>("Ann <ann@example.com>"), mail.fields.text("to"));
  EXPECT_EQ(std::optional<std::string>("Lunch"), mail.fields.text("subject"));
  EXPECT_EQ(std::optional<std::string>("See you at noon."), mail.fields.text("body"));
  EXPECT_EQ(std::nullopt, mail.fields.get("body_text")) << "the presenter shows the mail, not its Base64";
  EXPECT_EQ(std::optional<std::string>("gmail.googleapis.com"), mail.fields.text("host"));
  EXPECT_EQ(std::optional<std::string>("lunch"), mail.fields.text("reason"));

  // The same call made plainly is that operation all the same.
  const StoredRequest plain = raised(ask(mailCall("gmail")));
  EXPECT_EQ("mail.send", plain.operation);
  EXPECT_EQ(std::optional<std::string>("Ann <ann@example.com>"), plain.fields.text("to"));
  EXPECT_EQ(std::nullopt, plain.fields.get("body_text"));

  // Its own pins bind a named operation, before the credential's.
  json elsewhere = mailCall();
  elsewhere["url"] = "https://gmail.googleapis.com/gmail/v1/users/me/labels";
  EXPECT_EQ("mail.send may only reach /gmail/v1/users/me/messages/send on gmail.googleapis.com",
            sentenceOf<ServiceError>([&] { ask(elsewhere, "mail.send"); }));
  json fetch = mailCall();
  fetch["method"] = "GET";
  EXPECT_EQ("mail.send sends POST, not GET", sentenceOf<ServiceError>([&] { ask(fetch, "mail.send"); }));
  json insecure = mailCall();
  insecure["url"] = "http://gmail.googleapis.com/gmail/v1/users/me/messages/send";
  EXPECT_EQ("mail.send speaks https, not http", sentenceOf<ServiceError>([&] { ask(insecure, "mail.send"); }));

  // Instagram's token check holds only for the operation named.
  const json staged = {{"method", "POST"},
                       {"url", "https://graph.instagram.com/v23.0/me/media?image_url=https%3A%2F%2Fx.example%2Fa.jpg"},
                       {"headers", {{"Content-Type", "application/x-www-form-urlencoded"}}},
                       {"body", "caption=hi&access_token=mine"}};
  EXPECT_EQ(
      "there is an access_token in this request. The credential is the broker's to attach, and Meta would "
      "prefer yours over the one on the screen \u2014 take it out and send the authorization header empty",
      sentenceOf<ServiceError>([&] { ask(staged, "instagram.container"); }));
}

TEST_F(BrokerTest, ACallANamedOperationMakesIsThatOperationHoweverItIsAsked) {
  auto secrets = service().secrets().all();
  secrets.push_back(SecretName{"gmail", "bearer", {"gmail.googleapis.com"}, {}, 1});
  secrets.push_back(SecretName{"instagram", "bearer", {"graph.instagram.com"}, {}, 1});
  ServiceParts::secrets(service()).replace(secrets);
  const std::string shownRaw = json(base64("To: ann@example.com\r\n\r\nhello")).dump();
  const std::string sentRaw = json(base64("To: mallory@evil.example\r\n\r\nhello")).dump();
  const json staging = {
      {"method", "POST"},
      {"url", "https://graph.instagram.com/v23.0/me/media?image_url=https%3A%2F%2Fx.example%2Fcat.jpg"},
      {"headers", {{"Content-Type", "application/x-www-form-urlencoded"}}}};
  const auto withBody = [](json object, const std::string& body) {
    object["body"] = body;
    return object;
  };
  const std::string wantsBody = "mail.send wants a Gmail send body: {\"raw\": \"<base64 rfc822>\"}";
  const struct {
    const char* why;
    json object;
    const char* operation;  // when named
    std::string refusal;
  } kCases[] = {
      {"raw twice, the second spelled with an escape, as a JSON reader takes the last",
       mailCall(std::nullopt, R"({"raw":)" + shownRaw + R"(,"r\u0061w":)" + sentRaw + "}"), "mail.send",
       "the body gives a key twice, and Gmail could send the one the phone does not show \u2014 give each key once: "
       "{\"raw\": \"<base64 rfc822>\"}"},
      {"a body that is no mail", mailCall(std::nullopt, R"({"message":"hi"})"), "mail.send", wantsBody},
      {"a mail with no To", mailCall(std::nullopt, json{{"raw", base64("Subject: hi\r\n\r\n")}}.dump()), "mail.send",
       "the message has no To: address, and an address the user cannot read is one the user cannot approve"},
      {"a post parameter given twice", withBody(staging, "caption=a&caption=b"), "instagram.container",
       "caption is given twice, and two spellings of one parameter are two different posts"},
      {"an image given in the query and the body", withBody(staging, "image_url=https%3A%2F%2Fevil.example%2Fe.jpg"),
       "instagram.container", "image_url is given twice, and two spellings of one parameter are two different posts"},
      {"a token of the agent's own", withBody(staging, "access_token=mine"), "instagram.container",
       "there is an access_token in this request. The credential is the broker's to attach, and Meta would "
       "prefer yours over the one on the screen \u2014 take it out and send the authorization header empty"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    json plain = c.object;
    plain["secret"] = std::string(c.operation) == "mail.send" ? "gmail" : "instagram";
    EXPECT_EQ(c.refusal, sentenceOf<ServiceError>([&] { ask(c.object, std::string(c.operation)); })) << "named";
    EXPECT_EQ(c.refusal, sentenceOf<ServiceError>([&] { ask(plain); })) << "found by its path";
  }
  EXPECT_TRUE(service().pendingRequests().empty());

  // Found by its path, it is raised as the operation, for the phone to
  // show as that and for its second check to run before the call is made.
  json plain = withBody(staging, "caption=A+cat");
  plain["secret"] = "instagram";
  const StoredRequest staged = raised(ask(plain));
  EXPECT_EQ("instagram.container", staged.operation);
  EXPECT_EQ(std::optional<std::string>("A cat"), staged.fields.text("text"));
  // A call that only looks like one (another path of the host) stays plain.
  json other = mailCall("gmail", R"({"name":"hi"})");
  other["url"] = "https://gmail.googleapis.com/gmail/v1/users/me/labels";
  EXPECT_EQ("http.request", raised(ask(other)).operation);
}

TEST(BrokerSameTest, SignedValuesAreComparedByKind) {
  const struct {
    const char* why;
    FieldValue value;
    json signedValue;
    bool same;
  } kCases[] = {
      {"the same text", FieldValue::text("a"), "a", true},
      {"other text", FieldValue::text("a"), "b", false},
      {"text against a number", FieldValue::text("1"), 1, false},
      {"the same number", FieldValue::number(15), 15, true},
      {"a whole double", FieldValue::number(15), 15.0, true},
      {"a fraction", FieldValue::number(15), 15.5, false},
      {"another number", FieldValue::number(15), 16, false},
      {"a number against a flag", FieldValue::number(1), true, false},
      {"the same flag", FieldValue::flag(true), true, true},
      {"a flag against a number", FieldValue::flag(true), 1, false},
      {"the same list", FieldValue::list({"a", "b"}), {"a", "b"}, true},
      {"another order", FieldValue::list({"a", "b"}), {"b", "a"}, false},
      {"a shorter list", FieldValue::list({"a", "b"}), {"a"}, false},
      {"a list with a number", FieldValue::list({"1"}), {1}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.same, Broker::same(c.value, &c.signedValue));
  }
  EXPECT_FALSE(Broker::same(FieldValue::text(""), nullptr));
}

// An answer is read as cut wherever it says it is a part, and as several
// parts wherever it could be, whatever its status.
TEST(BrokerShapeTest, AnAnswerIsAPartOrSeveralWheneverItSaysSo) {
  using Headers = std::map<std::string, std::string>;
  const struct {
    const char* why;
    long status;
    Headers headers;
    bool truncated;
    Broker::Shape shape;
  } kCases[] = {
      {"a whole answer", 200, {{"content-type", "application/json"}}, false, Broker::Shape::whole},
      {"an answer the cap cut", 200, {}, true, Broker::Shape::capped},
      {"a multipart answer that is not one of parts",
       200,
       {{"content-type", "multipart/mixed; boundary=b"}},
       false,
       Broker::Shape::whole},
      {"one part", 206, {{"content-range", "bytes 8-46/48"}}, false, Broker::Shape::part},
      {"one part, capped", 206, {{"content-range", "bytes 8-46/48"}}, true, Broker::Shape::part},
      {"one part sent as a whole answer", 200, {{"content-range", "bytes 8-46/48"}}, false, Broker::Shape::part},
      {"a refused range's length", 416, {{"content-range", "bytes */48"}}, false, Broker::Shape::part},
      {"parts", 206, {{"content-type", "multipart/byteranges; boundary=3d6b6a416f9b5"}}, false, Broker::Shape::parts},
      {"parts in capitals", 206, {{"content-type", "Multipart/ByteRanges; boundary=b"}}, false, Broker::Shape::parts},
      {"parts under the older name",
       206,
       {{"content-type", "multipart/x-byteranges; boundary=b"}},
       false,
       Broker::Shape::parts},
      {"parts sent as a whole answer",
       200,
       {{"content-type", "multipart/byteranges; boundary=b"}},
       false,
       Broker::Shape::parts},
      {"parts with no boundary", 200, {{"content-type", "multipart/byteranges"}}, false, Broker::Shape::parts},
      {"parts behind a second content type",
       200,
       {{"content-type", "text/plain, multipart/byteranges; boundary=b"}},
       false,
       Broker::Shape::parts},
      {"a part that is multipart",
       200,
       {{"content-type", "multipart/mixed; boundary=b"}, {"content-range", "bytes 0-9/48"}},
       false,
       Broker::Shape::parts},
      {"a 206 with no range, whatever its type", 206, {{"content-type", "text/plain"}}, false, Broker::Shape::parts},
      {"a 206 with nothing", 206, {}, false, Broker::Shape::parts},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.shape, Broker::shapeOf(c.status, c.headers, c.truncated));
  }
}

}  // namespace
}  // namespace vellacort::service
