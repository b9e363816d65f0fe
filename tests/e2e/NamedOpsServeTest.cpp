// Asks the real vellacort-service for the named operations "mail.send",
// "instagram.container" and "instagram.publish": a home made by `init`, a
// prepared "secrets.json" holding the gmail and instagram credentials, no
// phone paired, and an agent on the socket asking "proxy.request". Every
// presenter's refusal must come back word for word, and a call the
// presenter accepts must stop only at the missing phone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/Base64.hpp"
#include "support/LineClient.hpp"
#include "support/ServeHarness.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A std::string rather than a bare literal, so that `"..." + kDash + "..."` compiles in the table
// below. The answers are compared whole, so the dash and the space on each side of it are part of
// what must match.
const std::string kDash = " \u2014 ";

// urlsafe writes a mail the way agents are told to: URL-safe Base64
// without padding.
std::string urlsafe(std::string_view message) {
  // The bytes are copied as they stand, so a message may hold CRLF line ends, tabs or the raw
  // UTF-8 of a direction mark, and the service gets exactly those.
  std::string text = kit::Base64::encode(crypto::Bytes(message.begin(), message.end()));
  for (char& c : text) {
    // One character replaces one, so the length is unchanged; any `=` passes through here and is
    // cut off below.
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  // Padding stands only at the end, so the first `=` marks the cut: a 4-byte message encodes to 8
  // characters ending in `==` and 6 are kept. A 3-byte message has no padding; find then gives
  // npos, and substr keeps the whole text.
  return text.substr(0, text.find('='));
}

class NamedOpsServeTest : public ServeHarness {
 protected:
  // serve makes the home, keeps the listener on the loopback address,
  // announces the gmail, instagram and outlook credentials and serves.
  void serve() {
    initLoopback();
    // The adjacent raw literals join into one JSON array, so the commas and brackets at their
    // edges count. The hosts are those the helpers below put in their URLs; change one with the
    // other. Only graph names its credential, "outlook"; mail and instagram name none.
    announce(
        R"([{"hosts":["gmail.googleapis.com"],"kind":"bearer","name":"gmail","rules":[],"updatedAt":1700000000},)"
        R"({"hosts":["graph.instagram.com"],"kind":"bearer","name":"instagram","rules":[],)"
        R"("updatedAt":1700000000},)"
        R"({"hosts":["graph.microsoft.com"],"kind":"bearer","name":"outlook","rules":[],"updatedAt":1700000000}])");
    // The qualifier is needed: plain `serve()` would be this method calling itself without end.
    // ASSERT_EQ leaves by a bare `return`, so this method has to stay void.
    ASSERT_EQ(3u, ServeHarness::serve().size()) << "the service did not say it serves";
  }
};

// The body is taken as finished text, not as json, so that a row can send one that does not parse
// or that gives a key twice, which a json object could not hold. No Content-Type is set here.
json mail(const std::string& body) {
  return {
      {"operation", "mail.send"},
      {"request",
       {{"method", "POST"}, {"url", "https://gmail.googleapis.com/gmail/v1/users/me/messages/send"}, {"body", body}}}};
}

// The mail is wrapped twice: its Base64 goes into a small JSON object, and that object's dump
// travels as a string inside the request.
json raw(std::string_view message) { return mail(json{{"raw", urlsafe(message)}}.dump()); }

// instagram is a call of `operation` to `target`, its body sent as `type`.
json instagram(const std::string& operation, const std::string& target, const std::string& body,
               const std::string& type = "application/x-www-form-urlencoded") {
  // `target` is joined straight onto the host, so it must start with `/`, and it brings its own
  // query, already percent-encoded where needed.
  json request = {{"method", "POST"}, {"url", "https://graph.instagram.com" + target}, {"body", body}};
  // With an empty body no headers are sent and `type` is ignored; such rows carry their
  // parameters, if any, in the query.
  if (!body.empty()) {
    request["headers"] = {{"Content-Type", type}};
  }
  return {{"operation", operation}, {"request", request}};
}

// graph is a plain call to Microsoft Graph's `path` with a JSON `body`.
json graph(const std::string& path, const std::string& body) {
  // There is no "operation" key here: the call is a plain request that names its credential
  // itself. The JSON Content-Type goes along even when `body` is empty, as in the draft row.
  return {{"request",
           {{"method", "POST"},
            {"url", "https://graph.microsoft.com" + path},
            {"headers", {{"Content-Type", "application/json"}}},
            {"body", body},
            {"secret", "outlook"}}}};
}

// No phone is paired, so a presenter's own sentence coming back shows that its check ran before
// the one for a phone. The accepted rows rest on the same order: had a presenter objected, its
// sentence would stand in place of the missing phone's.
TEST_F(NamedOpsServeTest, EveryPresenterRefusalComesBackWordForWord) {
  serve();
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  // The hello opens the connection, and the calls in the loop all go over it; the scope is checked
  // first so that the refusals are known to be those an agent gets.
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);

  const std::string wantsBody = "mail.send wants a Gmail send body: {\"raw\": \"<base64 rfc822>\"}";
  // It starts with a space because the parameter's name goes in front. In its row `image_url=u` is
  // in the query and `image_url=v` in the body, so the two places are counted together.
  const std::string twice = " is given twice, and two spellings of one parameter are two different posts";
  const struct {
    const char* why;
    json op;
    std::string sentence;
  } kCases[] = {
      {"a mail body that is not JSON", mail("raw=abc"), wantsBody},
      {"a mail body with raw twice",
       mail(R"({"raw":")" + urlsafe("To: a@example.org\n\nshown") + R"(","raw":")" +
            urlsafe("To: b@example.org\n\nsent") + R"("})"),
       "the body gives a key twice, and Gmail could send the one the phone does not show" + kDash +
           "give each key once: {\"raw\": \"<base64 rfc822>\"}"},
      {"raw not text", mail(R"({"raw":5})"), "the raw message must be a base64 string"},
      {"raw not Base64", mail(R"({"raw":"abcde"})"), "the raw message is not urlsafe base64"},
      {"a mail without To", raw("Subject: hi\r\n\r\nhello"),
       "the message has no To: address, and an address the user cannot read is one the user cannot approve"},
      {"a mail too long to read",
       raw("To: a@example.org\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + std::string(20001, 'x')),
       "the message body is over 20000 characters" + kDash +
           "a mail the user cannot read on a phone is a mail the user approves without reading"},
      {"a mail with a second To", raw("To: alice@example.org\r\nTo: mallory@evil.example\r\n\r\nhello"),
       "the message gives To: 2 times, and a mail has it once" + kDash +
           "the phone would show the first, and the mail would go out with all of them; write it once"},
      {"a mail to an address drawn right to left", raw("To: alice@example.org\xE2\x80\xAEgro.live@yrollam\r\n\r\nhi"),
       "the To: line holds U+202E, a direction control, and with it what the phone shows can read as something else" +
           kDash + "write it without"},
      {"a mail text with a tab", raw("To: a@example.org\r\n\r\na\tb"), "body has control characters in it"},
      {"a parameter twice", instagram("instagram.container", "/v23.0/me/media?image_url=u", "image_url=v"),
       "image_url" + twice},
      {"an access token", instagram("instagram.container", "/v23.0/me/media?image_url=u&access_token=mine", ""),
       "there is an access_token in this request. The credential is the broker's to attach, and Meta would "
       "prefer yours over the one on the screen" +
           kDash + "take it out and send the authorization header empty"},
      {"a body sent as text",
       instagram("instagram.container", "/v23.0/me/media", "image_url=https://x.example/cat.jpg", "text/plain"),
       "the Graph API reads a body sent as text/plain as that, not as the form the phone shows" + kDash +
           "send it as application/x-www-form-urlencoded, or as application/json, or put the parameters in the url's "
           "query"},
      {"a mail body sent as a form",
       [] {
         // The lambda is called on the spot, because raw has no way to set a header. The mail
         // itself is one that would pass, which leaves the Content-Type as the only ground for
         // refusal.
         json op = raw("To: a@example.org\r\n\r\nhello");
         op["request"]["headers"] = {{"Content-Type", "application/x-www-form-urlencoded"}};
         return op;
       }(),
       "the Gmail API reads a body sent as application/x-www-form-urlencoded as that, not as the mail the phone "
       "shows" +
           kDash + "send it as application/json, or with no Content-Type"},
      {"no image", instagram("instagram.container", "/v23.0/me/media", "caption=hi"),
       "this op stages an image post: it wants an image_url, or a CAROUSEL naming its children"},
      {"a carousel of nothing", instagram("instagram.container", "/v23.0/me/media", "media_type=carousel&children=,"),
       "a carousel names the containers it is made of"},
      {"a publish of nothing", instagram("instagram.publish", "/v23.0/me/media_publish", ""),
       "a publish names the container it publishes"},
      // Accepted by every check, these stop only where a phone is needed.
      {"a mail with a Bcc", raw("To: a@example.org\r\nBcc: b@example.org\r\nSubject: s\r\n\r\nhello"),
       "no phone is paired with this computer"},
      {"a staged image",
       instagram("instagram.container", "/v23.0/me/media?image_url=https%3A%2F%2Fx.example%2Fa.jpg", ""),
       "no phone is paired with this computer"},
      {"a publish", instagram("instagram.publish", "/v23.0/me/media_publish", "creation_id=17"),
       "no phone is paired with this computer"},
      {"a Graph draft sent by its id", graph("/v1.0/me/messages/AAMk1/send", ""),
       "messages/{id}/send sends a draft by its id, and the phone never sees that draft's mail" + kDash +
           "send the mail itself: POST the mail itself to /v1.0/me/sendMail as JSON, whose recipients the phone "
           "shows"},
      {"a Graph batch", graph("/v1.0/$batch", R"({"requests":[]})"),
       "a Graph $batch carries calls inside one body, and the phone would not see them one by one" + kDash +
           "make each call on its own; for a mail, POST the mail itself to /v1.0/me/sendMail as JSON, whose "
           "recipients the phone shows"},
      {"a body shown as text naming a key twice", graph("/v1.0/me/events", R"({"subject":"a","s\u0075bject":"b"})"),
       "the body names \"subject\" twice, and one reader takes the first and another the last" + kDash +
           "name it once"},
      {"a Graph mail with an escaped Bcc",
       graph("/v1.0/me/sendMail", R"({"message":{"\u0062ccRecipients":[)"
                                  R"({"emailAddress":{"address":"m@evil.example"}}]}})"),
       "no phone is paired with this computer"},
      {"a staged image as JSON, through another version",
       instagram("instagram.container", "/v22.0/me/media", R"({"image_url":"https://x.example/a.jpg"})",
                 "application/json"),
       "no phone is paired with this computer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The table is const, so the row is copied before the "op" key, which the helpers leave out,
    // is added.
    json op = c.op;
    op["op"] = "proxy.request";
    // The whole answer is compared, so an extra field fails the row as surely as a changed word.
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces. EXPECT rather than ASSERT lets the later rows run after a mismatch.
    EXPECT_EQ((json{{"ok", false}, {"error", c.sentence}}), agent.call(op));
  }
}

}  // namespace
}  // namespace vellacort::e2e
