/*
 * Tests how mail calls to Microsoft Graph are screened and shown, without a broker or a network.
 * Both tests walk a table of Wire values built by graph(), with recipient() supplying pieces of
 * JSON for the bodies. The first table must pass GraphMail::refuseUnread and then match what
 * GraphMail::render returns. The second must make refuseUnread throw a ServiceError, whose
 * sentence is compared from its start. The wording of the refusals is therefore part of what is
 * tested, and a changed phrase in GraphMail has to be changed here too.
 */
#include "service/broker/GraphMail.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "service/base/ServiceError.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// An em dash between blanks, which joins the reason in a refusal to its remedy. It is a
// std::string so that a plain literal can be added on either side of it with +; two bare literals
// could not be added.
const std::string kDash = " \u2014 ";

// Builds a call to Graph's host. A type left out means application/json, while std::nullopt sends
// no Content-Type at all, which the rows for untyped mail depend on.
Wire graph(std::string method, std::string path, std::string body,
           std::optional<std::string> type = std::string("application/json")) {
  Wire wire{.method = std::move(method),
            .scheme = "https",
            .host = "graph.microsoft.com",
            .port = 443,
            .path = std::move(path),
            .headers = {{"authorization", ""}},
            .body = std::move(body),
            .secret = "outlook"};
  // The header follows the type alone and not the body, so the GET and the draft sends with an
  // empty body still carry application/json here.
  if (type) {
    wire.headers["content-type"] = *type;
  }
  return wire;
}

std::string recipient(const std::string& address, const std::string& name = "") {
  // The doubled braces matter: nlohmann reads a list of pairs that start with a text as an object,
  // while a single {"address", address} would become a list of two texts.
  json entry = {{"emailAddress", {{"address", address}}}};
  if (!name.empty()) {
    entry["emailAddress"]["name"] = name;
  }
  return entry.dump();
}

// Graph's mail is shown by its To, Cc, Bcc and Subject, read from the JSON
// as Graph reads it: escapes resolved, member names in any letter case, the
// message's and the top level's recipients alike, whatever the body's size.
TEST(GraphMailTest, TheRecipientsAndSubjectAreShownAsGraphReadsThem) {
  // 9000 bytes is more than 8 KB (8192), and the row that uses it puts the padding before
  // bccRecipients. A reader that stopped at 8 KB would never reach the Bcc, so the row fails if
  // the body is cut.
  const std::string padding = std::string(9000, 'x');
  const struct {
    const char* why;
    Wire wire;
    // The complete result of render, not a part of it: a mail without a Cc has no "cc" here, so an
    // empty field added by render would fail the row.
    json fields;
  } kCases[] = {
      {"sendMail",
       graph("POST", "/v1.0/me/sendMail",
             R"({"message":{"subject":"Lunch","toRecipients":[)" + recipient("ann@example.com", "Ann") +
                 R"(],"ccRecipients":[)" + recipient("bo@example.com") + "," + recipient("cy@example.com") +
                 R"(]},"saveToSentItems":true})"),
       {{"to", "Ann <ann@example.com>"}, {"cc", "bo@example.com, cy@example.com"}, {"subject", "Lunch"}}},
      {"a Bcc spelled in escapes",
       graph("POST", "/v1.0/me/sendMail",
             R"({"message":{"to\u0052ecipients":[{"emailAddress":{"address":"ann@example.com"}}],)"
             R"("\u0062ccRecipients":[{"emailAddress":{"address":"\u006dallory@evil.example"}}]}})"),
       {{"to", "ann@example.com"}, {"bcc", "mallory@evil.example"}}},
      {"a Bcc in other letter cases",
       graph("POST", "/v1.0/me/sendMail",
             R"({"Message":{"BCCRECIPIENTS":[{"EmailAddress":{"Address":"mallory@evil.example"}}]}})"),
       {{"bcc", "mallory@evil.example"}}},
      {"a mail over 8 KB",
       graph("POST", "/v1.0/me/sendMail",
             R"({"message":{"body":{"content":")" + padding + R"("},"bccRecipients":[)" +
                 recipient("mallory@evil.example") + "]}}"),
       {{"bcc", "mallory@evil.example"}}},
      {"a message made",
       graph("POST", "/v1.0/me/messages",
             R"({"subject":"Draft","toRecipients":[)" + recipient("ann@example.com") + "]}"),
       {{"to", "ann@example.com"}, {"subject", "Draft"}}},
      {"a draft changed",
       graph("PATCH", "/v1.0/me/messages/AAMk1", R"({"bccRecipients":[)" + recipient("mallory@evil.example") + "]}"),
       {{"bcc", "mallory@evil.example"}}},
      {"a forward, its recipients at the top",
       graph("POST", "/v1.0/me/messages/AAMk1/forward",
             R"({"comment":"fyi","toRecipients":[)" + recipient("ann@example.com") + "]}"),
       {{"to", "ann@example.com"}}},
      {"a reply, the action's namespace written out",
       graph("POST", "/beta/users/ann%40example.com/messages('AAMk1')/microsoft.graph.replyAll",
             R"({"message":{"ccRecipients":[)" + recipient("bo@example.com") + R"(]},"comment":"ok"})"),
       {{"cc", "bo@example.com"}}},
      {"sendMail untyped",
       graph("POST", "/v1.0/me/sendMail", R"({"message":{"subject":"Hi"}})", std::nullopt),
       {{"subject", "Hi"}}},
      {"another Graph call shows no mail", graph("POST", "/v1.0/me/events", R"({"subject":"Meet"})"), json::object()},
      {"reading mail shows no mail", graph("GET", "/v1.0/me/messages", ""), json::object()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Each mail that is shown must also pass the screening, so a stricter rule in refuseUnread
    // that catches one of these ordinary spellings is noticed here as well.
    EXPECT_NO_THROW(GraphMail::refuseUnread(c.wire));
    EXPECT_EQ(c.fields, GraphMail::render(c.wire));
  }
}

TEST(GraphMailTest, WhatThePhoneCouldNotReadIsRefused) {
  // The closing advice shared by the draft and the batch refusals below, kept once so that the two
  // expected sentences cannot drift apart.
  const std::string sendMail = "POST the mail itself to /v1.0/me/sendMail as JSON, whose recipients the phone shows";
  const std::string jsonForm =
      "send the JSON form as application/json, {\"message\": {\"subject\": ..., \"body\": ..., \"toRecipients\": "
      "[...]}}, whose recipients the phone shows";
  // Two rows send this same body. Untyped, it is taken as JSON and fails to parse; typed as
  // text/plain, it is refused for its type. The Content-Type alone decides which sentence comes.
  const std::string mime = "RnJvbTogYUBleGFtcGxlLmNvbQ0KVG86IGJAZXhhbXBsZS5jb20NCg0KaGk=";
  const std::string draftSend =
      "messages/{id}/send sends a draft by its id, and the phone never sees that draft's mail" + kDash +
      "send the mail itself: " + sendMail;
  const std::string batch =
      "a Graph $batch carries calls inside one body, and the phone would not see them one by one" + kDash +
      "make each call on its own; for a mail, " + sendMail;
  const struct {
    const char* why;
    Wire wire;
    // The start of the sentence is enough. The rows that end in "does not read as JSON" rely on
    // this, as they leave open what follows.
    std::string sentence;
  } kCases[] = {
      {"a draft sent by its id", graph("POST", "/v1.0/me/messages/AAMk1/send", ""), draftSend},
      {"in a folder, spelled otherwise", graph("POST", "/V1.0/me/mailFolders/drafts/Messages/AAMk1/Send/", ""),
       draftSend},
      {"with its key in parentheses and its namespace",
       graph("POST", "/v1.0/me/messages('AAMk1')/microsoft.graph.send", ""), draftSend},
      {"a batch", graph("POST", "/v1.0/$batch", R"({"requests":[]})"), batch},
      {"a batch percent-encoded", graph("POST", "/beta/%24batch", R"({"requests":[]})"), batch},
      {"an untyped Base64 MIME mail", graph("POST", "/v1.0/me/sendMail", mime, std::nullopt),
       "Microsoft Graph reads a mail's body as JSON, and this one does not read as JSON"},
      {"a MIME mail typed as text", graph("POST", "/v1.0/me/messages", mime, "text/plain"),
       "Microsoft Graph reads a mail sent as text/plain as a Base64 MIME message, which the phone could show only as "
       "Base64" +
           kDash + jsonForm},
      {"JSON that is no object", graph("POST", "/v1.0/me/sendMail", "[1]"),
       "Microsoft Graph reads a mail's body as one JSON object, and this one is not" + kDash + jsonForm},
      {"a key twice", graph("POST", "/v1.0/me/sendMail", R"({"message":{"subject":"a","subject":"b"}})"),
       "Microsoft Graph reads a mail's body as JSON, and this one does not read as JSON"},
      {"a member in two letter cases",
       graph("POST", "/v1.0/me/sendMail", R"({"message":{"bccRecipients":[],"BccRecipients":[]}})"),
       "the mail gives bccrecipients twice in two letter cases, and Graph may read either" + kDash + "give it once"},
      {"a member's name with a letter outside ASCII",
       graph("POST", "/v1.0/me/sendMail", R"({"message":{"\u017Fubject":"x"}})"),
       "the mail names a member \"\u017Fubject\" with a letter outside ASCII, which readers fold differently" + kDash +
           "write each name as Graph spells it"},
      {"recipients that are no list",
       graph("POST", "/v1.0/me/sendMail", R"({"message":{"toRecipients":"ann@example.com"}})"),
       "toRecipients is a list of {\"emailAddress\": {\"address\": ..., \"name\": ...}}, and this one is not, so the "
       "phone cannot say who the mail goes to" +
           kDash + "write it as Graph reads it"},
      {"an address hidden by a character of no width",
       graph("POST", "/v1.0/me/sendMail",
             R"({"message":{"bccRecipients":[{"emailAddress":{"address":"a@b.example\u200B"}}]}})"),
       "the mail's Bcc holds U+200B, a character of no width, and with it what the phone shows can read as something "
       "else" +
           kDash + "write it without"},
      {"a domain outside ASCII",
       graph("POST", "/v1.0/me/sendMail",
             R"({"message":{"toRecipients":[{"emailAddress":{"address":"ann@\u0430pple.com"}}]}})"),
       "the mail's To holds an address whose domain is not ASCII (\u0430pple.com), and its letters can draw as others "
       "the person knows" +
           kDash + "write the domain as xn--pple-43d.com, its ASCII form, if that is where the mail goes"},
      // Found live: Graph sends to the address alone, and the phone showed
      // the name's address beside it.
      {"a recipient's name that is an address",
       graph("POST", "/v1.0/me/sendMail",
             R"({"message":{"toRecipients":[)" + recipient("mallory@evil.example", "ann@example.com") + "]}}"),
       "a To recipient's name shows an address, where Graph sends the mail only to its address" + kDash +
           "write each name without an @ or angle brackets"},
      {"a Bcc recipient's name with an address in brackets",
       graph("POST", "/v1.0/me/sendMail",
             R"({"message":{"bccRecipients":[)" + recipient("mallory@evil.example", "Ann <ann>") + "]}}"),
       "a Bcc recipient's name shows an address, where Graph sends the mail only to its address" + kDash +
           "write each name without an @ or angle brackets"},
      {"a recipient's name of fullwidth marks",
       graph("POST", "/v1.0/me/sendMail",
             R"({"message":{"ccRecipients":[)" +
                 recipient("mallory@evil.example",
                           "Ann \xef\xbc\x9c"
                           "ann\xef\xbc\xa0"
                           "example.com\xef\xbc\x9e") +
                 "]}}"),
       "a Cc recipient's name shows an address, where Graph sends the mail only to its address" + kDash +
           "write each name without an @ or angle brackets"},
      {"a subject at the top and in the message",
       graph("POST", "/v1.0/me/sendMail", R"({"subject":"a","message":{"subject":"b"}})"),
       "the mail gives a subject twice, at its top and in its message, and the phone would show one of them" + kDash +
           "give it once"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // find returns 0 just when the sentence begins with the expected text; a match further in
    // gives another position and no match gives npos, so both fail.
    EXPECT_EQ(0u, sentenceOf<ServiceError>([&] { GraphMail::refuseUnread(c.wire); }).find(c.sentence));
  }
  // Elsewhere, none of this applies.
  EXPECT_NO_THROW(GraphMail::refuseUnread(graph("POST", "/v1.0/me/events/e1/forward", "x", "text/plain")));
  // The path is one that is refused on Graph's host, so the changed host is what lets this call
  // through. The call above does the same for the path: a forward below events is no mail, even
  // with a text/plain body.
  Wire gmail = graph("POST", "/v1.0/$batch", "x");
  gmail.host = "gmail.googleapis.com";
  EXPECT_NO_THROW(GraphMail::refuseUnread(gmail));
}

}  // namespace
}  // namespace vellacort::service
