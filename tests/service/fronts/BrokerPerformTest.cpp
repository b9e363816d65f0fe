/*
 * Drives the life of a brokered request end to end: an agent's call is raised, approved by the
 * software phone with a credential attached, then performed once through curl against a local
 * HTTPS server. The fixture ties these together, so a test sets a reply handler, takes an id from
 * approved and hands it to perform. Checks then read three places: the requests the server saw,
 * the JSON the agent got, and the journal. The spend is the dividing line: a refusal before it
 * leaves the approval usable, a failure after it does not. The later tests look for traces of the
 * credential in answers and on disk.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "crypto/Ascii.hpp"
#include "kit/Base64.hpp"
#include "service/broker/CurlUpstream.hpp"
#include "service/broker/Upstream.hpp"
#include "service/fronts/Broker.hpp"
#include "support/BrokerFixture.hpp"
#include "support/ByteRanges.hpp"
#include "support/Deflated.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceParts.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using testing::HttpsStandIn;
using Strings = std::vector<std::string>;
using testing::sentenceOf;

// Ends the sentence of a failure that comes after the spend. The tests compare whole sentences, so
// its presence is itself the check that the agent is told a retry needs a new approval.
const std::string kSpent = " \u2014 the approval is spent, so a retry needs a new one";
constexpr const char* kHost = "api.example.test";

// BrokerPerformTest approves brokered requests with the software phone and
// performs them against a local HTTPS stand-in for the upstream.
class BrokerPerformTest : public BrokerFixture {
 protected:
  BrokerPerformTest()
      : server_({kHost}), upstream_({server_.caFile(), {server_.connectTo(kHost)}, {}}), scope_(upstream_) {}

  // approved raises `object` and approves it with the credential `value`.
  std::string approved(const json& object, const std::string& value = "canary-5e1f0a") {
    // The value travels with the phone's yes, not with the ask. The id returned is good for one
    // successful perform, so a test that performs twice needs two approvals.
    const StoredRequest request = raised(ask(object));
    send(yesWithValue(request, value));
    return request.id;
  }

  // Leaving out `headers` sends a JSON null rather than an empty object, so the default also
  // exercises an ask without headers.
  static json post(const std::string& target, json headers = nullptr, const std::string& body = "") {
    return {{"method", "POST"},
            {"url", std::string("https://") + kHost + target},
            {"headers", std::move(headers)},
            {"body", body},
            {"secret", "stand"}};
  }

  // Asks as the agent that raised the request; the tests about other askers call Broker::perform
  // directly.
  json perform(const std::string& id) { return Broker::perform(service(), id, Asker::agent(kAgent)); }

  // Declaration order matters: members are built top down, upstream_ takes its CA file and address
  // from server_, and scope_ refers to upstream_. Destruction runs the other way, so the scope
  // ends before what it refers to.
  HttpsStandIn server_;
  CurlUpstream upstream_;
  UpstreamScope scope_;
};

TEST_F(BrokerPerformTest, TheUpstreamGetsExactlyTheApprovedCallWithTheCredential) {
  // The two cookie headers are spelled in mixed case on purpose. Neither is in the expected answer
  // below, so the dropping of them must not depend on case.
  server_.setHandler([](const HttpsStandIn::Request&) {
    return HttpsStandIn::reply(201, {{"Content-Type", "application/json"}, {"Set-Cookie", "s=1"}, {"sEt-CoOkIe2", "t"}},
                               "{\"id\":7}");
  });
  // The query keeps its escaped %2F, which must arrive undecoded, and the empty User-Agent must
  // lead to no such line upstream.
  const std::string id =
      approved(post("/v1/items?x=1&y=%2F", {{"Accept", "application/json"}, {"X-Trace", "t-1"}, {"User-Agent", ""}},
                    "{\"name\":\"n\"}"));
  const json answer = perform(id);

  ASSERT_EQ(1u, server_.requests().size());
  // The whole header list is compared, order included, so a header added by curl or the broker
  // fails the test. Approved names arrive in lower case and sorted, with the credential's line
  // among them; Content-Length is 12 because {"name":"n"} is 12 bytes. Later tests rely on this
  // order when they read the credential's line at index 1, right after Host.
  const auto got = server_.requests().at(0);
  EXPECT_EQ("POST", got.method);
  EXPECT_EQ("/v1/items?x=1&y=%2F", got.target);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"Host", kHost},
                                                              {"accept", "application/json"},
                                                              {"authorization", "Bearer canary-5e1f0a"},
                                                              {"x-trace", "t-1"},
                                                              {"Content-Length", "12"}}),
            got.headers);
  EXPECT_EQ("{\"name\":\"n\"}", got.body);

  // Compared as a whole, so an extra key or a cookie that slipped through would fail. The
  // content-length of 8 is that of {"id":7}.
  EXPECT_EQ((json{{"ok", true},
                  {"request_id", id},
                  {"device_id", phone_.deviceID()},
                  {"status", 201},
                  {"headers", {{"connection", "close"}, {"content-length", "8"}, {"content-type", "application/json"}}},
                  {"body", "{\"id\":7}"},
                  {"truncated", false}}),
            answer);

  EXPECT_EQ((std::vector<Line>{{{"request", id}, {"credential", "stand"}, {"client", "claude"}}}), journaled("spent"));
  EXPECT_EQ((std::vector<Line>{{{"request", id}, {"operation", "http.request"}, {"status", "201"}}}),
            journaled("performed"));
  const auto lines = service().journal().tail(100);
  // Finds the first line holding the event as a word between spaces. Comparing the two positions
  // shows that the spend is journaled ahead of the result, so an approval is on record as used
  // before its outcome is.
  const auto at = [&lines](const std::string& event) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& line) { return line.find(" " + event + " ") != std::string::npos; });
  };
  EXPECT_LT(at("spent"), at("performed"));

  // The second try is turned down without touching the network, which is why the server's count
  // stays at one.
  EXPECT_EQ("that approval was already spent", sentenceOf<ServiceError>([&] { perform(id); }));
  EXPECT_EQ(1u, server_.requests().size());
}

TEST_F(BrokerPerformTest, AnswersAsTheUpstreamAnswered) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // `redirected` is optional because the answer leaves the key out when there was no redirect;
  // nullopt stands for absent, which is not the same as false. The cap is 262144 bytes. In the
  // last case 262143 letters and a three-byte character make 262146, and the cut leaves one stray
  // byte of the character. That byte becomes U+FFFD, itself three bytes, so the body handed on is
  // 262146 bytes, two above the cap.
  const struct {
    const char* why;
    HttpsStandIn::Reply reply;
    int status;
    std::size_t bodyBytes;
    bool truncated;
    std::optional<bool> redirected;
    std::string ending;
  } kCases[] = {
      {"a redirect is answered, not followed",
       HttpsStandIn::reply(302, {{"Location", "https://elsewhere.example/x"}}, ""), 302, 0, false, true, ""},
      {"a 399 counts as a redirect", HttpsStandIn::reply(399, {}, ""), 399, 0, false, true, ""},
      {"a 400 does not", HttpsStandIn::reply(400, {}, "no"), 400, 2, false, std::nullopt, "no"},
      {"exactly the cap", HttpsStandIn::reply(200, {}, std::string(262144, 'a')), 200, 262144, false, std::nullopt,
       "a"},
      {"one byte more", HttpsStandIn::reply(200, {}, std::string(262145, 'a')), 200, 262144, true, std::nullopt, "a"},
      {"a character cut by the cap", HttpsStandIn::reply(200, {}, std::string(262143, 'a') + euro), 200, 262143 + 3,
       true, std::nullopt, "\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    server_.setHandler([&c](const HttpsStandIn::Request&) { return c.reply; });
    // A fresh approval for each case, since the one before is spent.
    const json answer = perform(approved(post("/v1/items")));
    EXPECT_EQ(c.status, answer.at("status"));
    const std::string body = answer.at("body");
    EXPECT_EQ(c.bodyBytes, body.size());
    EXPECT_TRUE(body.ends_with(c.ending));
    EXPECT_EQ(c.truncated, answer.at("truncated"));
    EXPECT_EQ(c.redirected,
              answer.contains("redirected") ? std::optional<bool>(answer.at("redirected")) : std::nullopt);
  }
  // A redirect's target still reaches the agent as a header, under its lower-case name, so the
  // agent can raise a new request for it.
  EXPECT_EQ("https://elsewhere.example/x", [&] {
    server_.setHandler([](const HttpsStandIn::Request&) {
      return HttpsStandIn::reply(301, {{"Location", "https://elsewhere.example/x"}}, "");
    });
    return perform(approved(post("/v1/items"))).at("headers").at("location").get<std::string>();
  }());
  // Six table cases and the 301 above make seven; a followed redirect would have added to the
  // count.
  EXPECT_EQ(7u, server_.requests().size()) << "no redirect was followed";
}

TEST_F(BrokerPerformTest, RefusalsBeforeTheSpendLeaveTheApprovalUsable) {
  // Kept to put the credential names back at the end, because the last case empties the list.
  const auto secrets = service().secrets().all();
  const std::string id = approved(post("/v1/items"));
  const StoredRequest original = *service().request(id);
  // Builds a set-up step that stores a changed copy of the signed request. Each copy starts from
  // `original`, so changes do not pile up from case to case. `change` is captured by value because
  // the returned step outlives the parameter it came from; a reference would dangle.
  const auto tampered = [&](const std::function<void(StoredRequest&)>& change) {
    return [&, change] {
      StoredRequest copy = original;
      change(copy);
      ServiceParts::store(service()).put(copy);
    };
  };
  // Approved without a value and with no brokered call behind it, so there is nothing to perform.
  const auto bare = [&] {
    const StoredRequest request = raiseBare();
    send(yes(request));
    return request.id;
  }();
  const StoredRequest pending = raised(ask(post("/v1/items")));
  const struct {
    const char* why;
    std::string id;
    std::function<void()> setUp;
    std::string sentence;
  } kCases[] = {
      {"an id never raised", "r0000000000000000", [] {}, "no request under that id"},
      {"a bare approval", bare, [] {},
       "that approval was not for a brokered request \u2014 gate-mode approvals are "
       "redeemed, not performed"},
      {"a request still pending", pending.id, [] {}, "that request is pending"},
      {"a stored call changed after signing", id, tampered([](StoredRequest& r) { r.http->path = "/v1/admin"; }),
       "the stored request is not the one that was signed"},
      {"a stored header added after signing", id, tampered([](StoredRequest& r) { r.http->headers["x-extra"] = "1"; }),
       "the stored request is not the one that was signed"},
      {"a stored body changed after signing", id, tampered([](StoredRequest& r) { r.http->body = "x"; }),
       "the stored request is not the one that was signed"},
      {"a signed text without a body digest", id, tampered([](StoredRequest& r) {
         // Takes the digest out of the signed text instead of touching the body: a missing digest
         // has to count as a mismatch, not as a check to skip.
         json canonical = json::parse(r.canonical);
         canonical["fields"].erase("body_sha256");
         r.canonical = canonical.dump();
       }),
       "the stored request is not the one that was signed"},
      {"a signed text that will not read", id, tampered([](StoredRequest& r) { r.canonical = "{"; }),
       "the stored request will not re-read"},
      {"a call for another credential", id, tampered([](StoredRequest& r) { r.http->secret = "github"; }),
       "the stored request names a different credential than the one that was signed"},
      {"a named operation that is gone", id, tampered([](StoredRequest& r) { r.operation = "mail.gone"; }),
       "no such operation"},
      {"the secret withdrawn by the phone", id,
       [&] {
         // Restores the request first, as the case before left it naming an operation that is gone
         // and would be refused for that. It stays last in the table because it removes the names
         // the other cases need.
         ServiceParts::store(service()).put(original);
         ServiceParts::secrets(service()).replace({});
       },
       "no credential called stand"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    c.setUp();
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] { perform(c.id); }));
  }
  // Checked once after all the cases: not one of them reached the spend or the server.
  EXPECT_TRUE(journaled("spent").empty());
  EXPECT_TRUE(server_.requests().empty());

  // Put right, the same approval is performed.
  ServiceParts::store(service()).put(original);
  // With both the request and the names restored, the same id works, which shows the refusals used
  // up neither the approval nor the waiting credential.
  ServiceParts::secrets(service()).replace(secrets);
  EXPECT_TRUE(service().credentialWaiting(id));
  EXPECT_EQ(200, perform(id).at("status"));
}

// Another agent, and an asker with no agent name, get the same sentence as for an id that was
// never raised, so the answer does not reveal that the request exists. Their tries must not spend
// the approval either.
TEST_F(BrokerPerformTest, AnotherAgentsRequestIsUnknownToIt) {
  const std::string id = approved(post("/v1/items"));
  EXPECT_EQ("no request under that id",
            sentenceOf<ServiceError>([&] { Broker::perform(service(), id, Asker::agent(kOtherAgent)); }));
  EXPECT_EQ("no request under that id",
            sentenceOf<ServiceError>([&] { Broker::perform(service(), id, Asker::agent(std::nullopt)); }));
  EXPECT_TRUE(service().credentialWaiting(id));
  EXPECT_EQ(200, Broker::perform(service(), id).at("status")) << "the administrator may reach it";
}

// A request that ended unapproved no longer holds its call; performing it
// still says how it ended.
TEST_F(BrokerPerformTest, ARequestEndedUnapprovedIsRefusedWithItsState) {
  // The large body makes it matter that an ended request lets go of its stored call.
  const StoredRequest cancelled = raised(ask(post("/v1/items", nullptr, std::string(100000, 'x'))));
  service().cancel(cancelled.id, Asker::agent(kAgent));
  const StoredRequest denied = raised(ask(post("/v1/items")));
  service().deny(denied.id, "lan", nullptr);
  const StoredRequest expired = raised(ask(post("/v1/items")));
  // Moved last, after the other two requests have ended in their own ways. expiresAt is in seconds
  // and the clock in milliseconds; at exactly that moment the request already counts as expired.
  clock_.setMillis(expired.expiresAt * 1000);
  const struct {
    std::string id;
    const char* sentence;
  } kCases[] = {
      {cancelled.id, "that request is cancelled"},
      {denied.id, "that request is denied"},
      {expired.id, "that request is expired"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sentence);
    // The state has to be judged before the stored call is looked at, since the call is gone by
    // now and could only give a less helpful refusal.
    EXPECT_FALSE(service().request(c.id)->http.has_value());
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] { perform(c.id); }));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(BrokerPerformTest, AUrlThatCannotGoOutIsRefusedBeforeTheSpend) {
  // A call that screening would refuse, raised past it, as a stored
  // request from an older build might be.
  Wire call{"GET", "https", kHost, 443, "/v1/../admin", {{"authorization", ""}}, "", "stand"};
  // The signed fields are derived from the same call that is stored. If they differed, perform
  // would stop at the mismatch between the two and the refusal of the /../ path would not be
  // reached.
  Fields fields;
  for (auto& [key, value] : Broker::structuralFields(call, true)) {
    fields.put(key, std::move(value));
  }
  // Raised on the service itself, since ask would put the call through screening.
  const StoredRequest request = service().raise(
      {.operation = "http.request", .fields = fields, .credentialName = "stand", .wire = call, .agent = kAgent});
  send(yesWithValue(request, "canary"));
  EXPECT_EQ("that request has no usable url", sentenceOf<ServiceError>([&] { perform(request.id); }));
  EXPECT_TRUE(service().credentialWaiting(request.id)) << "still unspent";
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(BrokerPerformTest, RefusalsAfterTheSpendSayItIsSpent) {
  // Both failures show up only once the credential is in use: one when connecting, the other when
  // its line break would start a second header. In the first, connections for the host are led to
  // port 1 on the local machine, and 7 is curl's code for a failed connect.
  const struct {
    const char* why;
    std::string credential;
    std::vector<std::string> connectTo;
    std::string sentence;
  } kCases[] = {
      {"nobody listening",
       "canary",
       {std::string(kHost) + ":443:127.0.0.1:1"},
       "the upstream call did not complete (7)" + kSpent},
      {"a credential that would split its header",
       "canary\r\nX-Evil: 1",
       {server_.connectTo(kHost)},
       "control characters in a header value are how one header becomes two" + kSpent},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Each case has its own upstream in place of the fixture's. It is declared before the scope so
    // that it outlives it.
    CurlUpstream upstream({server_.caFile(), c.connectTo, {}});
    UpstreamScope scope(upstream);
    const std::string id = approved(post("/v1/items"), c.credential);
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] { perform(id); }));
    // The first try failed, yet the approval is gone: a call whose outcome is in doubt is not
    // repeated on the same yes.
    EXPECT_EQ("that approval was already spent", sentenceOf<ServiceError>([&] { perform(id); }));
  }
  // One spend per case and no result journaled, so the journal tells a failed call from a
  // performed one.
  EXPECT_EQ(2u, journaled("spent").size());
  EXPECT_TRUE(journaled("performed").empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(BrokerPerformTest, AnAnswerPastTheHeadCapsFailsAfterTheSpend) {
  const std::string sentence = "the upstream answered with more than 100 headers or 65536 bytes of them" + kSpent;
  // Builds a reply with `count` headers of its own. Together with the two the server adds, 98
  // gives 100 lines, right at the limit, and 99 gives 101, one past it.
  const auto lines = [](int count) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (int i = 0; i < count; ++i) {
      headers.emplace_back("X-" + std::to_string(i), "v");
    }
    return HttpsStandIn::reply(200, headers, "ok");
  };
  // A plain reply brings two lines of its own.
  const struct {
    const char* why;
    HttpsStandIn::Reply reply;
    std::optional<std::string> sentence;
  } kCases[] = {
      {"100 header lines", lines(98), std::nullopt},
      {"101 header lines", lines(99), sentence},
      {"one line of 70000 bytes", HttpsStandIn::reply(200, {{"X-Big", std::string(70000, 'b')}}, "ok"), sentence},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    server_.setHandler([&c](const HttpsStandIn::Request&) { return c.reply; });
    const std::string id = approved(post("/v1/items"));
    if (c.sentence) {
      EXPECT_EQ(*c.sentence, sentenceOf<ServiceError>([&] { perform(id); }));
      EXPECT_EQ("that approval was already spent", sentenceOf<ServiceError>([&] { perform(id); }));
    } else {
      EXPECT_EQ(200, perform(id).at("status"));
    }
  }
  // All three approvals were spent, but only the reply at the limit was journaled as performed.
  EXPECT_EQ(3u, journaled("spent").size());
  EXPECT_EQ(1u, journaled("performed").size());
}

TEST_F(BrokerPerformTest, ANamedOperationIsPerformedAsSigned) {
  HttpsStandIn gmail({"gmail.googleapis.com"});
  CurlUpstream upstream({gmail.caFile(), {gmail.connectTo("gmail.googleapis.com")}, {}});
  UpstreamScope scope(upstream);
  gmail.setHandler([](const HttpsStandIn::Request&) { return HttpsStandIn::reply(200, {}, R"({"id":"m1"})"); });
  // replace swaps the whole list, so the new name is added to a copy of the present ones.
  auto secrets = service().secrets().all();
  secrets.push_back(SecretName{"gmail", "bearer", {"gmail.googleapis.com"}, {}, 1});
  ServiceParts::secrets(service()).replace(secrets);

  const std::string body = R"({"raw":"VG86IGFAYi5jDQoNCmhp"})";
  // Unlike post, this call names no secret; the Authorization line checked below shows that the
  // operation still got its credential.
  const StoredRequest request = raised(ask({{"method", "POST"},
                                            {"url", "https://gmail.googleapis.com/gmail/v1/users/me/messages/send"},
                                            {"headers", {{"Content-Type", "application/json"}}},
                                            {"body", body}},
                                           "mail.send"));
  send(yesWithValue(request, "ya29.token"));
  EXPECT_EQ(R"({"id":"m1"})", perform(request.id).at("body"));
  const auto got = gmail.requests().at(0);
  EXPECT_EQ("/gmail/v1/users/me/messages/send", got.target);
  EXPECT_EQ(body, got.body) << "the body goes out as the agent wrote it";
  EXPECT_EQ("Bearer ya29.token", got.headers.at(1).second);
  // The journal carries the operation's own name, where a plain call is recorded as http.request.
  EXPECT_EQ("mail.send", journaled("performed").at(0).at("operation"));
}

// contents gives every file under `root` as one text.
std::string everything(const std::filesystem::path& root) {
  // Files are read in binary and joined, so a search sees their bytes as stored, whatever their
  // format.
  std::string out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

TEST_F(BrokerPerformTest, TheCredentialIsNowhereButUpstream) {
  const std::string canary = "canary-8d41c7e2b9";
  // Gathers what the agent is told along the way: the answer to the ask, the result, the
  // credential list and the refusal of a second try.
  std::string replies;
  server_.setHandler([](const HttpsStandIn::Request&) { return HttpsStandIn::reply(200, {}, "done"); });
  const json asked = ask(post("/v1/items", {{"X-Trace", "t"}}, "{\"a\":1}"));
  replies += asked.dump();
  const StoredRequest request = raised(asked);
  send(yesWithValue(request, canary));
  replies += perform(request.id).dump();
  replies += Broker::credentials(service()).dump();
  replies += sentenceOf<ServiceError>([&] { perform(request.id); });

  // Must hold before the searches mean anything: had the credential not gone out at all, finding
  // no trace of it would prove nothing.
  ASSERT_EQ("Bearer " + canary, server_.requests().at(0).headers.at(1).second);
  EXPECT_EQ(std::string::npos, replies.find(canary));
  EXPECT_EQ(std::string::npos, everything(temp_.home().path()).find(canary));
  // Once performed, the value is no longer held for this request.
  EXPECT_FALSE(service().credentialWaiting(request.id));
}

TEST_F(BrokerPerformTest, AnUpstreamThatEchoesTheCredentialHandsTheAgentNoneOfIt) {
  server_.setHandler([](const HttpsStandIn::Request& request) {
    std::string header;
    for (const auto& [name, value] : request.headers) {
      header = name == "authorization" ? value : header;
    }
    // Percent-encodes whatever is not a letter or digit. The space, 0x20, becomes %20 and the
    // dash, 0x2D, becomes %2D, so the credential appears in a spelling that a search for its plain
    // text would miss. The masks keep both indexes within 0 to 15 even where char is signed.
    std::string escaped;
    for (const char c : header) {
      const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0;
      escaped +=
          plain ? std::string(1, c)
                : "%" + std::string(1, "0123456789ABCDEF"[(c >> 4) & 15]) + std::string(1, "0123456789ABCDEF"[c & 15]);
    }
    const json body = {{"echo", header}, {"b64", kit::Base64::encode(crypto::bytesOf(header))}, {"query", escaped}};
    return HttpsStandIn::reply(200, {{"X-Echo", header}, {"X-Plain", "fine"}}, body.dump());
  });
  const std::string id = approved(post("/v1/items"), "canary-5e1f0a");
  const json answer = perform(id);

  EXPECT_EQ("Bearer [redacted]", answer.at("headers").at("x-echo"));
  EXPECT_EQ("fine", answer.at("headers").at("x-plain"));
  // The base64 form is cut where the credential's bits begin and end. "Bearer " is 7 bytes and the
  // value 13, giving 28 characters. The G before the mark mixes bits of the space with the first
  // four bits of the value, and the E holds the value's last four, so both stay; the 16 characters
  // between them are replaced.
  EXPECT_EQ((json{{"echo", "Bearer [redacted]"}, {"b64", "QmVhcmVyIG[redacted]E="}, {"query", "Bearer%20[redacted]"}}),
            json::parse(answer.at("body").get<std::string>()));
  // The four places are the x-echo header and the three spellings in the body.
  EXPECT_EQ((std::vector<Line>{{{"request", id}, {"places", "4"}}}), journaled("redacted"));
  EXPECT_EQ(1u, journaled("performed").size());
  EXPECT_EQ(std::string::npos, everything(temp_.home().path()).find("canary-5e1f0a"));

  // A body the cap cuts five bytes into the credential.
  server_.setHandler([](const HttpsStandIn::Request&) {
    // The cap leaves only "canar" of the credential at the end of the body. A search for the full
    // value would not find that, so a beginning of it at the cut has to be redacted too.
    return HttpsStandIn::reply(200, {}, std::string(262144 - 5, 'a') + "canary-5e1f0a");
  });
  const json cut = perform(approved(post("/v1/items"), "canary-5e1f0a"));
  EXPECT_TRUE(cut.at("truncated"));
  EXPECT_EQ(std::string(262144 - 5, 'a') + "[redacted]", cut.at("body"));

  server_.setHandler([](const HttpsStandIn::Request&) { return HttpsStandIn::reply(200, {}, "nothing echoed"); });
  perform(approved(post("/v1/items")));
  EXPECT_EQ(2u, journaled("redacted").size()) << "an answer without the credential is not journaled as redacted";
}

// An agent that asks for a compressed answer must not get the credential
// through it: the upstream answers in the coding asked for, and the agent
// is handed the decoded answer, redacted. The call itself goes as approved,
// the agent's accept-encoding header with it.
TEST_F(BrokerPerformTest, AnAgentThatAsksForACompressedAnswerGetsNoneOfTheCredential) {
  // A long credential of many letters, so any piece of it that got through
  // is seen.
  std::string secret = "vc-";
  // 37 has no factor in common with 64, so the index visits all 64 letters before repeating: 11,
  // 48, 21 and so on. With the prefix the secret is 135 bytes.
  for (int i = 0; i < 132; ++i) {
    secret += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"[(i * 37 + 11) % 64];
  }
  server_.setHandler([](const HttpsStandIn::Request& request) {
    std::string header;
    std::string asked;
    for (const auto& [name, value] : request.headers) {
      header = name == "authorization" ? value : header;
      asked = name == "accept-encoding" ? value : asked;
    }
    const std::string body = json{{"echo", header}, {"headers", {{"Authorization", header}}}}.dump();
    // Takes the first coding of the list: "gzip, deflate, br" is answered with gzip. Without a
    // comma, find gives npos and substr keeps the whole value.
    const std::string coding = asked.substr(0, asked.find(','));
    if (coding == "gzip") {
      return HttpsStandIn::reply(200, {{"Content-Encoding", "gzip"}},
                                 testing::deflatedText(body, testing::Wrapper::gzip));
    }
    if (coding == "deflate") {
      return HttpsStandIn::reply(200, {{"Content-Encoding", "deflate"}},
                                 testing::deflatedText(body, testing::Wrapper::zlib));
    }
    return HttpsStandIn::reply(200, {}, body);
  });
  // Counts the six-byte pieces of the secret that occur in the text, 130 of them for 135 bytes. A
  // search for the whole value would pass even if half of it had leaked.
  const auto piecesOfTheSecret = [&secret](const std::string& text) {
    std::size_t found = 0;
    for (std::size_t at = 0; at + 6 <= secret.size(); ++at) {
      found += text.find(secret.substr(at, 6)) != std::string::npos ? 1 : 0;
    }
    return found;
  };
  for (const char* coding : {"gzip", "deflate", "gzip, deflate, br"}) {
    SCOPED_TRACE(coding);
    const std::string id = approved(post("/v1/echo", {{"Accept-Encoding", coding}}), secret);
    const json answer = perform(id);
    const std::string body = answer.at("body");
    EXPECT_EQ(0u, piecesOfTheSecret(answer.dump()));
    // Parsing with exceptions off turns a body that is still compressed into a discarded value,
    // which fails the comparison instead of ending the test with a throw.
    EXPECT_EQ((json{{"echo", "Bearer [redacted]"}, {"headers", {{"Authorization", "Bearer [redacted]"}}}}),
              json::parse(body, nullptr, false));
    // The body is handed on decoded, so a header naming a coding would mislead the agent.
    EXPECT_FALSE(answer.at("headers").contains("content-encoding"));
    const auto sent = server_.requests().back().headers;
    EXPECT_NE(sent.end(),
              std::find(sent.begin(), sent.end(), std::pair<std::string, std::string>("accept-encoding", coding)));
  }
  EXPECT_EQ(3u, journaled("redacted").size());
}

// An upstream that answers in parts, each a piece of the credential it
// echoes, hands the agent none of it: a part is cut at both its ends
// whatever its status, and a body of several parts is withheld, whatever
// its status, with the status and the headers passed on.
TEST_F(BrokerPerformTest, AnAnswerInPartsHandsTheAgentNoPieceOfTheCredential) {
  namespace ByteRanges = testing::ByteRanges;
  // 40 bytes, so with "Bearer " the header is 47 and the value lies at 7 to 46. The ranges leave
  // out its first and last byte, and no reply in the table holds the value whole.
  const std::string secret = "canary-0123456789abcdefghijklmnopqrstuvw";
  // "Bearer " and the value: each range begins and ends inside the value.
  const std::vector<ByteRanges::Range> pieces{{8, 26}, {27, 45}};
  // Status and headers vary independently of the body, down to parts with no type at all, so
  // neither a 206 nor a Content-Type may be what the protection rests on.
  const struct {
    const char* why;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    bool several;
  } kCases[] = {
      {"one part", 206, {{"Content-Range", "bytes 8-45/47"}}, false},
      {"one part sent as a whole answer", 200, {{"Content-Range", "bytes 8-45/47"}}, false},
      {"parts", 206, {{"Content-Type", ByteRanges::type()}}, true},
      {"parts sent as a whole answer", 200, {{"Content-Type", ByteRanges::type()}}, true},
      {"parts under the older name", 206, {{"Content-Type", "multipart/x-byteranges; boundary=3d6b6a416f9b5"}}, true},
      {"parts with no type", 206, {}, true},
  };
  const auto piecesOfTheSecret = [&secret](const std::string& text) {
    std::size_t found = 0;
    for (std::size_t at = 0; at + 6 <= secret.size(); ++at) {
      found += text.find(secret.substr(at, 6)) != std::string::npos ? 1 : 0;
    }
    return found;
  };
  std::size_t withheld = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    server_.setHandler([&c, &pieces](const HttpsStandIn::Request& request) {
      std::string echoed;
      for (const auto& [name, value] : request.headers) {
        echoed = name == "authorization" ? value : echoed;
      }
      // Range ends are inclusive, so bytes 8-45 are the 38 bytes taken here.
      return HttpsStandIn::reply(c.status, c.headers,
                                 c.several ? ByteRanges::multipart(echoed, pieces) : echoed.substr(8, 38));
    });
    const std::string id = approved(post("/v1/items"), secret);
    const json answer = perform(id);
    EXPECT_EQ(0u, piecesOfTheSecret(answer.dump())) << answer.dump();
    EXPECT_EQ(c.status, answer.at("status"));
    if (c.several) {
      EXPECT_EQ(Broker::kWithheld, answer.at("body"));
      EXPECT_EQ(true, answer.value("withheld", false));
      ++withheld;
      // The count grows by one for each withheld body, and the line holds the request id and
      // nothing of the content.
      EXPECT_EQ(withheld, journaled("withheld").size());
      EXPECT_EQ((Line{{"request", id}}), journaled("withheld").back());
    } else {
      // The single part is credential from end to end, so one mark replaces all of it.
      EXPECT_EQ("[redacted]", answer.at("body"));
      EXPECT_FALSE(answer.contains("withheld"));
    }
    for (const auto& [name, value] : c.headers) {
      EXPECT_EQ(value, answer.at("headers").at(crypto::asciiLower(name)));
    }
  }
  // Looks for a six-byte piece from inside the first range, as the whole value was in none of the
  // replies and searching for it would miss a stored part.
  EXPECT_EQ(std::string::npos, everything(temp_.home().path()).find(secret.substr(8, 6)));
}

}  // namespace
}  // namespace vellacort::service
