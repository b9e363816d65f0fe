/*
 * Checks how a received request is put into plain words. PlainRequest::of picks a sentence by the
 * operation, fills it from the request's fields and lists others as labelled facts in an order of
 * its own, with hasMore as a separate flag. Requests and open allowances must name their asker
 * alike. The text of an HTTP body is flattened to one line and cut by characters, not bytes.
 */
#include "phone/PlainRequest.hpp"

#include <gtest/gtest.h>

#include "kit/Graphemes.hpp"
#include "phone/PendingList.hpp"
#include "support/ReceivedRequest.hpp"

namespace vellacort::phone {
namespace {

using Facts = std::vector<PlainRequest::Fact>;
using test::receivedRequest;

// No client and an empty one both give "An agent". Known names have their own spelling, so
// openclaw becomes OpenClaw and omp stays in small letters; others only get a capital first
// letter, beyond ASCII too. The lookup minds case: oPENCLAW misses the known name and comes out as
// OPENCLAW.
TEST(PlainRequestTest, NamesTheAsker) {
  const struct {
    std::optional<std::string> client;
    const char* name;
  } kCases[] = {
      {std::nullopt, "An agent"},
      {"", "An agent"},
      {"claude", "Claude"},
      {"codex", "Codex"},
      {"pi", "Pi"},
      {"omp", "omp"},
      {"hermes", "Hermes"},
      {"openclaw", "OpenClaw"},
      {"cursor", "Cursor"},
      {"Claude", "Claude"},
      {"oPENCLAW", "OPENCLAW"},
      {"\u00E9lan", "\u00C9lan"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.client.value_or("(none)"));
    EXPECT_EQ(c.name, PlainRequest::asker(c.client));
  }
  EXPECT_EQ("Codex", PlainRequest::asker(receivedRequest("mail.send", {{"client", "codex"}})));
  // A new allowance has an empty client, so it gets the same fallback as a request that names
  // none.
  OpenAllowance allowance;
  EXPECT_EQ("An agent", allowance.asker());
  allowance.client = "hermes";
  EXPECT_EQ("Hermes", allowance.asker());
}

TEST(PlainRequestTest, TellsEachOperationInOneSentence) {
  // The body cases show the flattening: a run of line breaks, U+2028 included, becomes one space
  // and runs at the ends vanish. A body of nothing but breaks therefore leaves an empty Sends, not
  // a missing one.
  const struct {
    const char* why;
    const char* operation;
    // Whether a field is present counts apart from what it holds: an empty credential still adds
    // its words to the sentence, with two spaces before "key", and an empty path still makes the
    // fact "get ". An empty reason, by contrast, gives no Why, and an empty mail subject no
    // Subject.
    nlohmann::json fields;
    // For http.request the verb follows the method as written: GET reads, DELETE deletes, PUT and
    // PATCH change, while POST, "get" and no method at all send. The draft note turns mail from
    // sending into saving. Money comes in minor units, so 500 reads 5.00; with no fields the empty
    // amount and currency leave three spaces after "Move".
    const char* sentence;
    // Compared in order. The calendar case lists subject before to, yet expects Why, To, Subject,
    // and last client under its raw field name. A sign-in sentence shows only the host, or "a
    // site" for an ftp address, while the Site fact keeps the whole address.
    Facts facts;
    // True in each case of http.request, of both Instagram operations and of tripwire.replace.
    // Mail turns true with headers, and credential.use on going from three fields to four.
    bool hasMore;
  } kCases[] = {
      {"a read with a key",
       "http.request",
       {{"client", "claude"},
        {"reason", "check CI"},
        {"method", "GET"},
        {"host", "api.github.com"},
        {"path", "/repos"},
        {"credential", "github"}},
       "Claude wants to read from api.github.com with your github key.",
       {{"Why", "check CI"}, {"Call", "GET /repos"}},
       true},
      {"a post with no host",
       "http.request",
       {{"method", "POST"}},
       "An agent wants to send something to a server.",
       {},
       true},
      {"a delete",
       "http.request",
       {{"method", "DELETE"}, {"host", "h.example"}},
       "An agent wants to delete on h.example.",
       {},
       true},
      {"a patch with an empty credential",
       "http.request",
       {{"method", "PATCH"}, {"host", "h"}, {"credential", ""}},
       "An agent wants to change something on h with your  key.",
       {},
       true},
      {"a put and a path without a method",
       "http.request",
       {{"method", "PUT"}, {"host", "h"}},
       "An agent wants to change something on h.",
       {},
       true},
      {"a lower-case method",
       "http.request",
       {{"method", "get"}, {"host", "h"}, {"path", ""}},
       "An agent wants to send something to h.",
       {{"Call", "get "}},
       true},
      {"a body on one line",
       "http.request",
       {{"body_text", "\n\nhello\r\n\r\nworld\u2028!\n"}},
       "An agent wants to send something to a server.",
       {{"Sends", "hello world !"}},
       true},
      {"a body of line breaks",
       "http.request",
       {{"body_text", "\n\u2029\n"}},
       "An agent wants to send something to a server.",
       {{"Sends", ""}},
       true},
      {"mail",
       "mail.send",
       {{"client", "codex"},
        {"reason", "r"},
        {"to", "ana@example.com"},
        {"subject", "Hi"},
        {"cc", "bo@example.com"},
        {"body", "Hello"}},
       "Codex wants to send an email to ana@example.com as you.",
       {{"Why", "r"}, {"Subject", "Hi"}, {"Cc", "bo@example.com"}, {"Message", "Hello"}},
       false},
      {"mail with a Bcc and an attachment: every address it goes to and what goes with it",
       "mail.send",
       {{"to", "ana@example.com"},
        {"bcc", "mallory@evil.example"},
        {"body", "Hello"},
        {"attachments", "r.pdf, application/pdf, 9 bytes"}},
       "An agent wants to send an email to ana@example.com as you.",
       {{"Bcc", "mallory@evil.example"}, {"Message", "Hello"}, {"Attachments", "r.pdf, application/pdf, 9 bytes"}},
       false},
      {"a draft is saved, not sent",
       "mail.send",
       {{"client", "codex"}, {"to", "ana@example.com"}, {"note", "saved as a draft, not sent yet"}},
       "Codex wants to save a draft of an email to ana@example.com as you. Nothing is sent yet.",
       {},
       false},
      {"mail to nobody with headers",
       "mail.send",
       {{"headers", {"X-A: 1"}}, {"subject", ""}},
       "An agent wants to send an email to someone as you.",
       {},
       true},
      {"a staged post",
       "instagram.container",
       {{"text", "Sunset"}, {"media", {"a.jpg"}}, {"reason", ""}},
       "An agent wants to stage a post on your Instagram. Nothing is public yet.",
       {{"Caption", "Sunset"}, {"Image", "a.jpg"}},
       true},
      {"a publish",
       "instagram.publish",
       {{"container", "c-1"}},
       "An agent wants to publish a post on your Instagram. This one goes public.",
       {{"Post", "c-1"}},
       true},
      {"a key use with three fields",
       "credential.use",
       {{"credential", "openai"}, {"reason", "r"}, {"host", "h"}},
       "An agent wants to use your openai key.",
       {{"Why", "r"}},
       false},
      {"a key use with four fields",
       "credential.use",
       {{"credential", "openai"}, {"reason", "r"}, {"host", "h"}, {"path", "/"}},
       "An agent wants to use your openai key.",
       {{"Why", "r"}},
       true},
      {"a key use naming no key",
       "credential.use",
       {{"reason", "r"}},
       "An agent wants to use one of your keys.",
       {{"Why", "r"}},
       false},
      {"the test",
       "vellacort.test",
       {{"client", "claude"}, {"reason", "setup"}},
       "A test from your computer. Approving does nothing.",
       {{"Why", "setup"}},
       false},
      {"a sign-in",
       "site.signin",
       {{"site", "https://shop.example.com"}, {"secret", "shop"}, {"reason", "orders"}},
       "An agent wants you to sign in to shop.example.com on this phone.",
       {{"Why", "orders"}, {"Site", "https://shop.example.com"}, {"Saved as", "shop"}},
       false},
      {"a sign-in without a usable ask",
       "site.signin",
       {{"site", "ftp://shop.example.com"}},
       "An agent wants you to sign in to a site on this phone.",
       {{"Site", "ftp://shop.example.com"}},
       false},
      {"a profile swap",
       "tripwire.replace",
       {{"fitted", "today"}, {"messages", 40}, {"fingerprint", "ab-cd"}},
       "Replace the profile of how you write, fitted today on 40 messages.",
       {{"Fingerprint", "ab-cd"}},
       true},
      {"a bare profile swap",
       "tripwire.replace",
       nlohmann::json::object(),
       "Replace the profile of how you write, fitted just now on ? messages.",
       {},
       true},
      {"money",
       "money.move",
       {{"amount_minor", 500}, {"currency", "EUR"}, {"payee", "Ana"}, {"reference", "rent"}},
       "Move 5.00 EUR to Ana.",
       {{"Reference", "rent"}},
       false},
      {"money with nothing", "money.move", nlohmann::json::object(), "Move   to someone.", {}, false},
      {"anything else",
       "calendar.add",
       {{"client", "cursor"}, {"subject", ""}, {"reason", "lunch"}, {"to", "bo@example.com"}},
       "Cursor asks for permission: calendar.add.",
       {{"Why", "lunch"}, {"To", "bo@example.com"}, {"Subject", ""}, {"client", "cursor"}},
       false},
      {"anything else with an empty reason",
       "calendar.add",
       {{"reason", ""}, {"note", "n"}},
       "An agent asks for permission: calendar.add.",
       {{"Note", "n"}},
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const PlainRequest plain = PlainRequest::of(receivedRequest(c.operation, c.fields));
    EXPECT_EQ(c.sentence, plain.sentence);
    EXPECT_EQ(c.facts, plain.facts);
    EXPECT_EQ(c.hasMore, plain.hasMore);
  }
}

TEST(PlainRequestTest, CutsALongBodyAtItsCharacterLimit) {
  // Only body_text is given, so Sends is the first fact; at(0) would throw if there were none.
  const auto sends = [](const std::string& body) {
    return PlainRequest::of(receivedRequest("http.request", {{"body_text", body}})).facts.at(0).value;
  };
  // 160 characters is the longest text left whole.
  const std::string exact(160, 'a');
  EXPECT_EQ(exact, sends(exact));
  // The line break becomes a space, so this is 161 characters after joining.
  const std::string cut = sends(std::string(80, 'a') + "\n" + std::string(80, 'b'));
  // What stays is 157 characters, 80 + 1 + 76, and the ellipsis is one more: a cut text has 158
  // and not 160.
  EXPECT_EQ(std::string(80, 'a') + " " + std::string(76, 'b') + "\u2026", cut);
  EXPECT_EQ(158U, kit::Graphemes::count(cut));
  // A character made of several code points is never split.
  std::string accents;
  for (int i = 0; i < 161; ++i) {
    // An e and the combining accent U+0301: two code points in three bytes of UTF-8, counted as
    // one character.
    accents += "e\xCC\x81";
  }
  const std::string clipped = sends(accents);
  EXPECT_EQ(158U, kit::Graphemes::count(clipped));
  // 157 whole characters of 3 bytes are 471 bytes. A cut by bytes or code points would stop
  // elsewhere and could part the last letter from its accent.
  EXPECT_EQ(accents.substr(0, 157 * 3) + "\u2026", clipped);
}

}  // namespace
}  // namespace vellacort::phone
