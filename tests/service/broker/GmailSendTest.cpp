// Every address from which Gmail sends or stages a mail, however it is
// spelled, is raised as mail.send with its recipients shown, or refused;
// and a mail with a second Bcc, which mail.send refuses, is refused on
// every one of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kit/Base64.hpp"
#include "phone/OAuthProvider.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/GmailAddress.hpp"
#include "service/fronts/Broker.hpp"
#include "support/BrokerFixture.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceParts.hpp"

namespace vellacort::service::gmailsend {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// The values that check expects for to, bcc, subject and body are all taken from this mail, so the
// two have to change together. The line break at the end of the body is not part of the text
// shown.
const std::string kMail =
    "To: Ann <ann@example.com>\r\nBcc: Eve <eve@example.org>\r\nSubject: Lunch\r\n\r\nSee you at noon.\r\n";
// Differs from kMail by the second Bcc line alone, so a refusal it meets where kMail passes can
// only come from the repeated header.
const std::string kSecondBcc =
    "To: Ann <ann@example.com>\r\nBcc: Eve <eve@example.org>\r\nBcc: mallory@evil.example\r\nSubject: Lunch\r\n\r\n"
    "See you at noon.\r\n";
// The number in the sentence is the count of Bcc lines in kSecondBcc.
const char* const kTwoBccs =
    "the message gives Bcc: 2 times, and a mail has it once \u2014 the phone would show the first, and the mail "
    "would go out with all of them; write it once";
const char* const kSendAddress = "https://gmail.googleapis.com/gmail/v1/users/me/messages/send";

// Gives the URL-safe Base64 the raw member carries: + becomes -, / becomes _, and the padding is
// cut off. The single byte 0xFF encodes as "/w==" and leaves here as "_w".
std::string urlsafe(std::string_view message) {
  std::string text = kit::Base64::encode(crypto::Bytes(message.begin(), message.end()));
  for (char& c : text) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  // An equals sign occurs in Base64 only as padding, so the first one marks the end of the text.
  // Without padding find gives npos, and substr then keeps everything.
  return text.substr(0, text.find('='));
}

// The bodies each form carries a message in.
std::string sendJson(const std::string& message) { return json{{"raw", urlsafe(message)}}.dump(); }
// A draft holds the mail one level deeper than a send does, under message. The threadId beside raw
// has to be let through, since the draft rows that use this body are shown.
std::string draftJson(const std::string& message) {
  return json{{"message", {{"raw", urlsafe(message)}, {"threadId", "t1"}}}}.dump();
}
// The media form sends the mail as it is; the function is there so that a row can name it in the
// same place as the other builders.
std::string media(const std::string& message) { return message; }
// Writes the two parts in the order the upload wants, JSON and then the mail, each with a
// Content-Type and nothing else. The line break before a boundary belongs to the boundary and not
// to the part, so the mail comes out of the upload unchanged.
std::string multipart(const std::string& metadata, const std::string& message) {
  return "--b1\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata +
         "\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n" + message + "\r\n--b1--\r\n";
}
std::string related(const std::string& message) { return multipart("{}", message); }
std::string draftRelated(const std::string& message) { return multipart(R"({"message":{"threadId":"t1"}})", message); }

// The boundary named here is the b1 that multipart writes by hand; changing one without the other
// would leave the body with no parts to find.
const char* const kRelated = "multipart/related; boundary=b1";

// One way of bringing a mail to Gmail and what has to come of it. The mail itself is not part of
// the row, so that check can send kMail and kSecondBcc through the same row.
struct Row {
  const char* why;
  const char* method;
  std::string url;
  const char* contentType;  // nullptr for none
  // Called with the mail to carry and returns the request body. A row may ignore the mail, as the
  // drafts/send rows do with their bare id.
  std::function<std::string(const std::string&)> body;
  std::string refusal;  // empty when the mail is shown
  // Headers beyond Content-Type. Being last and having a default, it can be left out by the rows
  // that need none.
  json headers = json::object();
};

class GmailSendTest : public BrokerFixture {
 protected:
  // The base has to be set up first, since the lines after it already use the service. The list of
  // secrets is read, added to and put back whole, so that secrets already there are kept.
  void SetUp() override {
    BrokerFixture::SetUp();
    auto secrets = service().secrets().all();
    // A token written by hand, pinned to two of Google's hosts, no rules.
    secrets.push_back(SecretName{"gmail", "bearer", {"gmail.googleapis.com", "www.googleapis.com"}, {}, 1});
    // A token from the kit's Google "Send mail" preset: its rules as the
    // phone announces them.
    const auto& google = phone::OAuthProvider::google();
    // Hosts and rules are both asked of the provider rather than written out, so the tests follow
    // the preset when it changes.
    secrets.push_back(SecretName{"kit-mail", "bearer", google.hosts({"mail.send"}), google.rules({"mail.send"}), 2});
    ServiceParts::secrets(service()).replace(secrets);
  }

  // Turns a row into the JSON of a call as an agent would make it, naming the secret to send it
  // with.
  json object(const Row& row, const std::string& message, const std::string& secret) {
    json out = {{"method", row.method}, {"url", row.url}, {"body", row.body(message)}, {"secret", secret}};
    json headers = row.headers;
    // A row without a type sends no Content-Type header at all, which is not the same as an empty
    // one: such calls have to be read as JSON by their address.
    if (row.contentType != nullptr) {
      headers["Content-Type"] = row.contentType;
    }
    out["headers"] = headers;
    return out;
  }

  // check raises `row` plainly with `secret`, then named, and holds it to
  // what the row says; a mail with a second Bcc is refused either way.
  void check(const Row& row, const std::string& secret) {
    SCOPED_TRACE(std::string(row.why) + " with " + secret);
    for (const bool named : {false, true}) {
      SCOPED_TRACE(named ? "named mail.send" : "found by its address");
      // An empty optional names no operation, so the service has to find mail.send from the
      // address; the second pass names it outright. Both passes are held to the same results, so
      // naming the operation cannot get round a refusal.
      const std::optional<std::string> operation =
          named ? std::optional<std::string>("mail.send") : std::optional<std::string>();
      if (!row.refusal.empty()) {
        EXPECT_EQ(row.refusal, sentenceOf<ServiceError>([&] { ask(object(row, kMail, secret), operation); }));
      } else {
        const StoredRequest shown = raised(ask(object(row, kMail, secret), operation));
        EXPECT_EQ("mail.send", shown.operation);
        EXPECT_EQ(std::optional<std::string>("Ann <ann@example.com>"), shown.fields.text("to"));
        EXPECT_EQ(std::optional<std::string>("Eve <eve@example.org>"), shown.fields.text("bcc"));
        EXPECT_EQ(std::optional<std::string>("Lunch"), shown.fields.text("subject"));
        EXPECT_EQ(std::optional<std::string>("See you at noon."), shown.fields.text("body"));
        // body_text is the field a plain http.request shows its body in, so its absence shows that
        // the call was read as a mail and not passed on as raw text.
        EXPECT_EQ(std::nullopt, shown.fields.get("body_text"));
        // Drafts have to carry a note and sends must not. The test looks for "drafts" in the row's
        // own spelling, so a row that is shown has to write that word in lower case; the row with
        // Drafts in it is refused before it gets here.
        EXPECT_EQ(std::string(row.url).find("drafts") != std::string::npos, shown.fields.get("note").has_value());
      }
      const std::string second = sentenceOf<ServiceError>([&] { ask(object(row, kSecondBcc, secret), operation); });
      // A row with a refusal of its own has to give the same sentence for this mail as for kMail:
      // what is wrong with the address or the form is reported ahead of the repeated Bcc.
      EXPECT_EQ(row.refusal.empty() ? std::string(kTwoBccs) : row.refusal, second);
    }
  }
};

// Ends without a slash, so that each row writes its whole path, including the one that starts with
// two.
const std::string kG = "https://gmail.googleapis.com";

// Holds the service to reading an address the way Gmail would, whatever its letter case, slashes,
// percent-encoding or path parameters. A spelling it failed to recognise would go out as a plain
// call, without the recipients as fields.
TEST_F(GmailSendTest, EveryAddressThatSendsOrStagesAMailIsShownAsOneOrRefused) {
  const std::string resumable =
      "a resumable upload brings the message in a later call, which the phone would never see \u2014 send it in one "
      "call: uploadType=media, with the message as the body";
  const std::string shape =
      "Gmail reads a multipart upload as two parts, the JSON and then the message, each after a boundary line, with "
      "nothing before the first boundary or after the last and the boundary nowhere else \u2014 send it so, or with "
      "uploadType=media and the message as the body";
  // The shared end of the drafts/send and batch sentences, which both point to the one address to
  // use instead.
  const std::string instead = std::string(kSendAddress) + ", and the phone shows it";
  // The sentence ends with the uploadType that was received; the row that gives none adds the word
  // "none".
  const std::string wantsUploadType =
      "the upload address wants uploadType=media, with the message as the body, or uploadType=multipart \u2014 not ";
  // The rows before the blank line are shown as a mail and have an empty refusal; those after it
  // give the full sentence expected.
  const Row kRows[] = {
      {"the send address", "POST", kG + "/gmail/v1/users/me/messages/send", nullptr, sendJson, ""},
      {"declared as JSON", "POST", kG + "/gmail/v1/users/me/messages/send", "application/json", sendJson, ""},
      {"the person's address as the user", "POST", kG + "/gmail/v1/users/ann@example.com/messages/send", nullptr,
       sendJson, ""},
      {"the address percent-encoded", "POST", kG + "/gmail/v1/users/ann%40example.com/messages/send", nullptr, sendJson,
       ""},
      {"a trailing slash", "POST", kG + "/gmail/v1/users/me/messages/send/", nullptr, sendJson, ""},
      {"doubled slashes", "POST", kG + "//gmail/v1/users/me//messages//send", nullptr, sendJson, ""},
      {"other letter case", "POST", kG + "/Gmail/V1/Users/me/Messages/SEND", nullptr, sendJson, ""},
      {"letters percent-encoded", "POST", kG + "/gmail/v1/users/me/messages/%73%65nd", nullptr, sendJson, ""},
      {"a path parameter", "POST", kG + "/gmail/v1/users/me/messages/send;v=1", nullptr, sendJson, ""},
      {"a query that changes nothing", "POST", kG + "/gmail/v1/users/me/messages/send?alt=json&prettyPrint=false",
       nullptr, sendJson, ""},
      {"Google's other API host", "POST", "https://www.googleapis.com/gmail/v1/users/me/messages/send", nullptr,
       sendJson, ""},
      {"PUT", "PUT", kG + "/gmail/v1/users/me/messages/send", nullptr, sendJson, ""},
      {"the upload, media", "POST", kG + "/upload/gmail/v1/users/me/messages/send?uploadType=media", "message/rfc822",
       media, ""},
      {"the upload, media, the user's address", "POST",
       kG + "/upload/gmail/v1/users/ann%40example.com/messages/send?uploadType=media", "message/rfc822", media, ""},
      {"the upload, upload_type", "POST", kG + "/upload/gmail/v1/users/me/messages/send?upload_type=media",
       "message/rfc822", media, ""},
      {"the upload, multipart", "POST", kG + "/upload/gmail/v1/users/me/messages/send?uploadType=multipart", kRelated,
       related, ""},
      {"the upload, multipart, a quoted boundary", "POST",
       kG + "/upload/gmail/v1/users/me/messages/send?uploadType=multipart", "multipart/related; boundary=\"b1\"",
       related, ""},
      {"a draft", "POST", kG + "/gmail/v1/users/me/drafts", "application/json", draftJson, ""},
      {"a draft, the user's address", "POST", kG + "/gmail/v1/users/ann%40example.com/drafts/", nullptr, draftJson, ""},
      {"a draft replaced", "PUT", kG + "/gmail/v1/users/me/drafts/r-42", nullptr, draftJson, ""},
      {"a draft uploaded", "POST", kG + "/upload/gmail/v1/users/me/drafts?uploadType=media", "message/rfc822", media,
       ""},
      {"a draft uploaded in parts", "POST", kG + "/upload/gmail/v1/users/me/drafts?uploadType=multipart", kRelated,
       draftRelated, ""},
      {"a draft replaced by an upload", "PUT", kG + "/upload/gmail/v1/users/me/drafts/r-42?uploadType=media",
       "message/rfc822", media, ""},

      {"drafts/send", "POST", kG + "/gmail/v1/users/me/drafts/send", nullptr,
       [](const std::string&) { return std::string(R"({"id":"r-42"})"); },
       "drafts/send sends a draft by its id, and the phone never sees that draft's mail \u2014 send the mail itself: "
       "POST it to " +
           instead},
      {"drafts/send spelled otherwise", "POST", kG + "/upload/gmail/v1/users/ME/Drafts/%73end?uploadType=media",
       "message/rfc822", media,
       "drafts/send sends a draft by its id, and the phone never sees that draft's mail \u2014 send the mail itself: "
       "POST it to " +
           instead},
      {"the batch endpoint", "POST", "https://www.googleapis.com/batch/gmail/v1", "multipart/mixed; boundary=b", media,
       "a Gmail batch carries calls inside one body, and the phone would not see them one by one \u2014 make each "
       "call on its own; for a mail, POST it to " +
           instead},
      {"the old global batch endpoint", "POST", kG + "/batch", "multipart/mixed; boundary=b", media,
       "a Gmail batch carries calls inside one body, and the phone would not see them one by one \u2014 make each "
       "call on its own; for a mail, POST it to " +
           instead},
      {"a resumable upload", "POST", kG + "/upload/gmail/v1/users/me/messages/send?uploadType=resumable",
       "message/rfc822", media, resumable},
      {"an upload with no uploadType", "POST", kG + "/upload/gmail/v1/users/me/messages/send", "message/rfc822", media,
       wantsUploadType + "none"},
      {"uploadType given twice", "POST",
       kG + "/upload/gmail/v1/users/me/messages/send?uploadType=media&upload_type=multipart", "message/rfc822", media,
       "uploadType is given 2 times, and Gmail reads one of them, not surely the one the phone read \u2014 give it "
       "once"},
      {"uploadType off the upload address", "POST", kG + "/gmail/v1/users/me/messages/send?uploadType=media",
       "message/rfc822", media,
       "uploadType belongs to the upload address, and this one reads the body as JSON \u2014 leave it out, or send "
       "the message to the address under /upload"},
      {"a token of the agent's own in the query", "POST", kG + "/gmail/v1/users/me/messages/send?access_token=x",
       nullptr, sendJson,
       "access_token is in the query of a Gmail mail address, and what it would change the phone does not show "
       "\u2014 leave it out"},
      {"the upload as plain text", "POST", kG + "/upload/gmail/v1/users/me/messages/send?uploadType=media",
       "text/plain", media,
       "the Gmail API reads a body sent as text/plain as that, not as the mail the phone shows \u2014 send it as "
       "message/rfc822, or uploadType=multipart"},
      {"multipart with the boundary given twice", "POST",
       kG + "/upload/gmail/v1/users/me/messages/send?uploadType=multipart",
       "multipart/related; boundary=b1; boundary=b2", related,
       "the upload's Content-Type must give one boundary and nothing else, as one token or a plain quoted string, "
       "since readers disagree over anything more \u2014 send multipart/related; boundary=<token>"},
      {"multipart with a third part", "POST", kG + "/upload/gmail/v1/users/me/messages/send?uploadType=multipart",
       kRelated,
       [](const std::string& message) {
         // multipart has already written the closing --b1-- line, so this part stands after the
         // last boundary. That is one of the things the sentence in shape rules out, even though
         // the two parts before it are in order.
         return multipart("{}", message) + "--b1\r\nContent-Type: message/rfc822\r\n\r\nTo: x@evil.example\r\n\r\n";
       },
       shape},
      {"multipart with a preamble", "POST", kG + "/upload/gmail/v1/users/me/messages/send?uploadType=multipart",
       kRelated, [](const std::string& message) { return "hi\r\n" + related(message); }, shape},
      {"multipart whose JSON holds a message", "POST",
       kG + "/upload/gmail/v1/users/me/messages/send?uploadType=multipart", kRelated,
       [](const std::string& message) { return multipart(R"({"raw":"VG86IHgNCg0K"})", message); },
       "the upload's JSON part holds a message of its own, and Gmail could send that rather than the message part "
       "the phone shows \u2014 leave raw and payload out of the JSON part"},
      {"multipart with the parts the other way", "POST",
       kG + "/upload/gmail/v1/users/me/messages/send?uploadType=multipart", kRelated,
       [](const std::string& message) {
         // Written out by hand, since multipart always puts the JSON first. Both parts are
         // otherwise as they should be, so only their order can be the reason for the refusal.
         return "--b1\r\nContent-Type: message/rfc822\r\n\r\n" + message +
                "\r\n--b1\r\nContent-Type: application/json\r\n\r\n{}\r\n--b1--\r\n";
       },
       "a multipart upload to Gmail is its JSON part (application/json) and then the message (message/rfc822) "
       "\u2014 send the two in that order, with those types"},
      {"a part with a transfer encoding", "POST", kG + "/upload/gmail/v1/users/me/messages/send?uploadType=multipart",
       kRelated,
       [](const std::string& message) {
         // The header alone has to be enough: the mail after it is plain text and not Base64, so a
         // reader that obeyed the header and one that ignored it would see different mails.
         return "--b1\r\nContent-Type: application/json\r\n\r\n{}\r\n--b1\r\nContent-Type: message/rfc822\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n" +
                message + "\r\n--b1--\r\n";
       },
       "each part of a multipart upload to Gmail has one header, its Content-Type, since readers take any other "
       "their own way \u2014 send the JSON part and the message part with a Content-Type each and nothing else"},
      {"a draft in the send form", "POST", kG + "/gmail/v1/users/me/drafts", nullptr, sendJson,
       "mail.send wants a Gmail draft body: {\"message\": {\"raw\": \"<base64 rfc822>\"}}"},
      {"a body gzipped", "POST", kG + "/gmail/v1/users/me/messages/send", nullptr, sendJson,
       "content-encoding gzip would have the Gmail API read the body decoded, and the phone reads it as it is sent "
       "\u2014 send the body as it is, with no Content-Encoding",
       json{{"Content-Encoding", "gzip"}}},
      {"an upload that names its own protocol", "POST", kG + "/upload/gmail/v1/users/me/messages/send?uploadType=media",
       "message/rfc822", media,
       "x-goog-upload-protocol would have Google read the upload another way than the phone does \u2014 leave it "
       "out",
       json{{"X-Goog-Upload-Protocol", "multipart"}}},
  };
  for (const Row& row : kRows) {
    // This secret has no rules, so a refusal here comes from how the call is read and not from
    // what the token is allowed to do.
    check(row, "gmail");
  }
}

// The kit's "Send mail" preset lets a token reach the upload and draft
// addresses: the service screens what the rules allow, as a mail.
// This round's mail shapes through every form a mail reaches Gmail in: each
// is refused alike, or shown with the text a reader displays.
TEST_F(GmailSendTest, EveryShapeIsReadAlikeThroughEveryAddressForm) {
  // Stops after the Subject line without the blank line that ends the headers, so each shape can
  // add headers of its own before its body.
  const std::string head = "To: Ann <ann@example.com>\r\nSubject: Lunch\r\n";
  // Each shape is a mail that readers could take in different ways. In the first, the parts are
  // split by NICE while the header names =?utf-8?q?NICE?=, so only a reader that decodes the word
  // finds them. The alternative marked as an attachment is the one shape that is shown, with the
  // text inside it.
  const struct {
    const char* why;
    std::string mail;
    // Only the beginning is held to, so the advice at the end of such a sentence can change
    // without touching this table.
    std::string refusalStart;  // empty when shown
    std::string body;          // a text the phone shows
  } kShapes[] = {
      {"a boundary that is an encoded word",
       head +
           "Content-Type: multipart/mixed; boundary=\"=?utf-8?q?NICE?=\"\r\n\r\n--NICE\r\n\r\nWire it.\r\n--NICE--\r\n",
       "a multipart part of the mail names the boundary \"=?utf-8?q?NICE?=\"", ""},
      {"an alternative marked attachment",
       head + "Content-Type: multipart/alternative; boundary=a\r\nContent-Disposition: attachment\r\n\r\n--a\r\n\r\n"
              "Wire it.\r\n--a--\r\n",
       "", "Wire it."},
      {"a From line among a part's headers",
       head + "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nFrom someone\r\n\r\nWire it.\r\n--m--\r\n",
       "a part of the mail has a line among its headers that is not Name: value", ""},
      {"a whole mail marked attachment", head + "Content-Disposition: attachment\r\n\r\nWire it.\r\n",
       "the whole mail is marked as an attachment", ""},
  };
  // The last value is empty in every form and is not read here: what to expect depends on the
  // shape, not on the form that carries it.
  const Row kForms[] = {
      {"send", "POST", kSendAddress, nullptr, sendJson, ""},
      {"the upload, media", "POST", kG + "/upload/gmail/v1/users/me/messages/send?uploadType=media", "message/rfc822",
       media, ""},
      {"the upload, multipart", "POST", kG + "/upload/gmail/v1/users/me/messages/send?uploadType=multipart", kRelated,
       related, ""},
      {"a draft", "POST", kG + "/gmail/v1/users/me/drafts", nullptr, draftJson, ""},
      {"a draft uploaded in parts", "POST", kG + "/upload/gmail/v1/users/me/drafts?uploadType=multipart", kRelated,
       draftRelated, ""},
  };
  // Each shape goes through each form, 5 times 4 or 20 calls, so a form that read its mail by
  // other rules than the rest would show up as a single failing pair.
  for (const auto& form : kForms) {
    for (const auto& shape : kShapes) {
      SCOPED_TRACE(std::string(shape.why) + " through " + form.why);
      if (!shape.refusalStart.empty()) {
        const std::string sentence = sentenceOf<ServiceError>([&] { ask(object(form, shape.mail, "gmail")); });
        EXPECT_TRUE(sentence.starts_with(shape.refusalStart)) << sentence;
        // A refused call raises no request, so there is nothing more to look at for this pair.
        continue;
      }
      const StoredRequest shown = raised(ask(object(form, shape.mail, "gmail")));
      EXPECT_EQ("mail.send", shown.operation);
      EXPECT_EQ(std::optional<std::string>(shape.body), shown.fields.text("body"));
    }
  }
}

// With both members present it is open which of them Gmail sends, so the call is refused even
// though raw alone would pass. The payload holds nothing but a mimeType, which shows that its
// presence is enough.
TEST_F(GmailSendTest, APayloadBesideRawIsRefusedAsTheUploadRefusesIt) {
  const std::string raw = urlsafe(kMail);
  const std::string sentence =
      "the body gives payload beside raw, and Gmail could send the message it describes rather than the one the phone "
      "shows \u2014 leave payload out, and send the whole mail as raw";
  const Row send{"send",
                 "POST",
                 kSendAddress,
                 nullptr,
                 [&](const std::string&) {
                   // The builder ignores the mail it is given, because raw already holds kMail in
                   // its encoded form.
                   return json{{"raw", raw}, {"payload", {{"mimeType", "text/plain"}}}}.dump();
                 },
                 ""};
  const Row draft{"a draft",
                  "POST",
                  kG + "/gmail/v1/users/me/drafts",
                  nullptr,
                  [&](const std::string&) {
                    // In a draft the two members lie under message, so the check has to look at
                    // that level and not only at the top of the body.
                    return json{{"message", {{"raw", raw}, {"payload", {{"mimeType", "text/plain"}}}}}}.dump();
                  },
                  ""};
  // The braces copy both rows, but the copied builders still refer to raw, which therefore has to
  // outlive the loop.
  for (const auto& row : {send, draft}) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(sentence, sentenceOf<ServiceError>([&] { ask(object(row, kMail, "gmail")); }));
  }
}

// Runs the main forms again with a token that does carry rules. The drafts/send row has to give
// the same sentence as it does with the token without rules, so the advice on what to do instead
// reaches the agent here as well.
TEST_F(GmailSendTest, WhatTheKitsSendMailPresetAllowsIsScreenedAsAMail) {
  const Row kRows[] = {
      {"the send address", "POST", kG + "/gmail/v1/users/me/messages/send", nullptr, sendJson, ""},
      {"the upload", "POST", kG + "/upload/gmail/v1/users/me/messages/send?uploadType=media", "message/rfc822", media,
       ""},
      {"a draft", "POST", kG + "/gmail/v1/users/me/drafts", nullptr, draftJson, ""},
      {"a draft uploaded", "POST", kG + "/upload/gmail/v1/users/me/drafts?uploadType=multipart", kRelated, draftRelated,
       ""},
      {"drafts/send", "POST", kG + "/gmail/v1/users/me/drafts/send", nullptr,
       [](const std::string&) { return std::string(R"({"id":"r-42"})"); },
       "drafts/send sends a draft by its id, and the phone never sees that draft's mail \u2014 send the mail itself: "
       "POST it to " +
           std::string(kSendAddress) + ", and the phone shows it"},
  };
  for (const Row& row : kRows) {
    check(row, "kit-mail");
  }
}

// The other side of the recognition: reading, listing or deleting drafts puts no mail in place,
// and neither does a batch for another API, so these must not be taken for mail.send. The method
// matters, since a POST to the same drafts address is a mail.
TEST_F(GmailSendTest, AnotherGmailCallStaysAPlainCall) {
  const struct {
    const char* why;
    const char* method;
    std::string url;
  } kCases[] = {
      {"a label made", "POST", kG + "/gmail/v1/users/me/labels"},
      {"drafts listed", "GET", kG + "/gmail/v1/users/me/drafts"},
      {"a draft read", "GET", kG + "/gmail/v1/users/me/drafts/r-42"},
      {"a draft deleted", "DELETE", kG + "/gmail/v1/users/me/drafts/r-42"},
      {"a message trashed", "POST", kG + "/gmail/v1/users/me/messages/m-1/trash"},
      {"another API's batch", "POST", "https://www.googleapis.com/batch/drive/v3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const json call = {{"method", c.method}, {"url", c.url}, {"body", R"({"name":"x"})"}, {"secret", "gmail"}};
    const StoredRequest plain = raised(ask(call));
    EXPECT_EQ("http.request", plain.operation);
    // A JSON body is laid out again with an indent of two spaces before it is shown, so the text
    // differs from the body that was sent.
    EXPECT_EQ(std::optional<std::string>("{\n  \"name\": \"x\"\n}"), plain.fields.text("body_text"));
  }
}

// The kit's Microsoft "Send mail" preset allows sendMail in its MIME form,
// a Base64 message sent as text/plain, which the phone could show only as
// Base64: it is refused, and the JSON form, shown as its reader reads it
// with its recipients and subject as fields, goes on.
TEST_F(GmailSendTest, AGraphMailInItsMimeFormIsRefusedBeforeThePhone) {
  auto secrets = service().secrets().all();
  const auto& microsoft = phone::OAuthProvider::microsoft();
  secrets.push_back(SecretName{"outlook", "bearer", microsoft.hosts({"mail.send"}), microsoft.rules({"mail.send"}), 3});
  // This token is held to the host but has no rules, so the odd spellings and the other paths
  // below are refused for their MIME form and not by a rule of the preset.
  secrets.push_back(SecretName{"graph", "bearer", {"graph.microsoft.com"}, {}, 4});
  ServiceParts::secrets(service()).replace(secrets);
  // Plain Base64 with its padding, unlike urlsafe. The mail inside has two Bcc lines, which nobody
  // could see from the encoded text.
  const std::string mime = kit::Base64::encode(crypto::Bytes(kSecondBcc.begin(), kSecondBcc.end()));
  const std::string refusal =
      "Microsoft Graph reads a mail sent as text/plain as a Base64 MIME message, which the phone could show only as "
      "Base64 \u2014 send the JSON form as application/json, {\"message\": {\"subject\": ..., \"body\": ..., "
      "\"toRecipients\": [...]}}, whose recipients the phone shows";
  const struct {
    const char* why;
    const char* secret;
    std::string path;
  } kCases[] = {
      {"sendMail", "outlook", "/v1.0/me/sendMail"},
      {"a message made from MIME, to send next", "outlook", "/v1.0/me/messages"},
      {"sendMail spelled otherwise", "graph", "/V1.0/Me//SENDMAIL/"},
      {"another user's sendMail", "graph", "/v1.0/users/ann%40example.com/sendMail"},
      {"a reply", "graph", "/beta/me/messages/m-1/reply"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const json call = {{"method", "POST"},
                       {"url", "https://graph.microsoft.com" + c.path},
                       {"headers", {{"Content-Type", "text/plain"}}},
                       {"body", mime},
                       {"secret", c.secret}};
    EXPECT_EQ(refusal, sentenceOf<ServiceError>([&] { ask(call); }));
  }
  // None of the refused calls may leave a request waiting for the phone.
  EXPECT_TRUE(service().pendingRequests().empty());

  const std::string mail =
      R"({"message":{"subject":"Lunch","toRecipients":[{"emailAddress":{"address":"ann@example.com"}}]}})";
  const json sent = {{"method", "POST"},
                     {"url", "https://graph.microsoft.com/v1.0/me/sendMail"},
                     {"headers", {{"Content-Type", "application/json"}}},
                     {"body", mail},
                     {"secret", "outlook"}};
  const StoredRequest shown = raised(ask(sent));
  EXPECT_EQ("http.request", shown.operation);
  // The expected text is made by parsing the mail and writing it again with an indent of 2, the
  // same layout as for any other JSON body.
  EXPECT_EQ(std::optional<std::string>(nlohmann::json::parse(mail).dump(2)), shown.fields.text("body_text"));
  EXPECT_EQ(std::optional<std::string>("ann@example.com"), shown.fields.text("to"));
  EXPECT_EQ(std::optional<std::string>("Lunch"), shown.fields.text("subject"));

  // A mail too long to show as text still shows who it goes to.
  json longer = sent;
  longer["body"] = R"({"message":{"body":{"content":")" + std::string(9000, 'x') +
                   R"("},"bccRecipients":[{"emailAddress":{"address":"\u006dallory@evil.example"}}]}})";
  const StoredRequest whole = raised(ask(longer));
  // The 9000 characters of content make the body too long for body_text, and the recipient still
  // has to appear as a field of its own.
  EXPECT_EQ(std::nullopt, whole.fields.text("body_text"));
  EXPECT_EQ(std::optional<std::string>("mallory@evil.example"), whole.fields.text("bcc"));

  // A draft the phone never saw is not sent by its id.
  json draft = sent;
  draft["url"] = "https://graph.microsoft.com/v1.0/me/messages/AAMk1/send";
  draft.erase("body");
  // Position 0 means that the sentence begins with these words; a sentence without them would give
  // npos and fail.
  EXPECT_EQ(0u, sentenceOf<ServiceError>([&] { ask(draft); }).find("messages/{id}/send sends a draft by its id"));
}

TEST(GmailAddressTest, GooglesHostsAreTheOnesThatMayServeGmail) {
  // The last name ends in a dot, which is the fully qualified way to write the same host and has
  // to be recognised too.
  for (const char* host : {"gmail.googleapis.com", "www.googleapis.com", "content.googleapis.com", "googleapis.com",
                           "gmail.clients6.google.com", "gmail.googleapis.com."}) {
    EXPECT_TRUE(GmailAddress::isGoogleHost(host)) << host;
  }
  // The first two show that neither an ending without a dot before it nor a match at the front is
  // enough: evilgoogleapis.com ends in googleapis.com but is another domain. The third belongs to
  // Google and is still not one of the API hosts.
  for (const char* host : {"evilgoogleapis.com", "googleapis.com.evil.example", "mail.google.com", "example.com"}) {
    EXPECT_FALSE(GmailAddress::isGoogleHost(host)) << host;
  }
}

}  // namespace
}  // namespace vellacort::service::gmailsend
