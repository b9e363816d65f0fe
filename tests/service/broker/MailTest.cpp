/*
 * Checks what the phone is shown of a mail and what gets a mail refused. Most tests wrap a raw
 * mail in the JSON send body, hand the Wire to Mail::render and compare the fields or the exact
 * sentence of the refusal. MailSendTest takes the operation through the broker instead: an agent's
 * ask raises a request, the phone's yes brings the credential value, and Broker::perform sends the
 * body to a local HTTPS server, whose recorded request is compared with what was asked. Sentences
 * that several rows expect are kept in shared constants.
 */
#include "service/broker/Mail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "kit/Base64.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/CurlUpstream.hpp"
#include "service/broker/Upstream.hpp"
#include "service/fronts/Broker.hpp"
#include "support/BrokerFixture.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceParts.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

// urlsafe writes `message` the way agents are told to: URL-safe Base64
// without padding.
std::string urlsafe(std::string_view message) {
  // Base64 has an equals sign only as padding, so the text is cut at the first one; with none,
  // find gives npos and substr keeps all. The 7 bytes of "To: a\n\n" encode to 12 characters, two
  // of them padding, and 10 remain.
  std::string text = kit::Base64::encode(crypto::Bytes(message.begin(), message.end()));
  for (char& c : text) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return text.substr(0, text.find('='));
}

// Takes the body as it is, so a table can pass one that is not JSON. There is no content-type
// header, which Mail::render accepts as JSON; a test that needs one adds it to the headers
// afterwards.
Wire wireWith(std::string body) {
  return Wire{.method = "POST",
              .scheme = "https",
              .host = std::string(Mail::host),
              .port = 443,
              .path = std::string(Mail::sendPath),
              .headers = {{"authorization", ""}},
              .body = std::move(body),
              .secret = "gmail"};
}

// The body is built as a JSON object, which holds a key once; the rows about a doubled or
// misshapen key therefore write their body by hand and use wireWith.
Wire mailOf(std::string_view message) { return wireWith(nlohmann::json{{"raw", urlsafe(message)}}.dump()); }

// Read in binary, so the line endings reach the parser as the file has them. A missing file is
// recorded as a failure and gives an empty mail, without ending the test at once.
std::string mailFixture(const char* name) {
  std::ifstream file(testing::fixturesDir() + "/mime/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// accents is `count` user-perceived characters of three bytes each: an e
// and a combining acute accent.
std::string accents(std::size_t count) {
  // Each round adds one ASCII byte and the two of U+0301. accents(20000) is thus 60000 bytes and
  // 40000 code points but 20000 characters, which tells a limit on characters from one on bytes or
  // code points.
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += "e\xcc\x81";
  }
  return out;
}

// These refusals are expected by more than one row and compared word for word, so a change to a
// sentence where it is raised has to be made here as well.
const char* const kNoTo =
    "the message has no To: address, and an address the user cannot read is one the user cannot approve";
const char* const kFirstLineNotAHeader =
    "line 1 of the mail's headers is not a header, and another mail reader may still take it for one \u2014 write "
    "each header as Name: value, and a blank line before the text";
const char* const kTooLong =
    "the message body is over 20000 characters \xE2\x80\x94 a mail the user cannot read on a phone is a mail the "
    "user approves without reading";
const char* const kWantsBody = "mail.send wants a Gmail send body: {\"raw\": \"<base64 rfc822>\"}";
const char* const kKeyTwice =
    "the body gives a key twice, and Gmail could send the one the phone does not show \u2014 give each key once: "
    "{\"raw\": \"<base64 rfc822>\"}";

// Each row must fail with the kind refused and its whole sentence. Some rows fix an order or a
// limit: a mail with 30000 letters and no To gets the sentence on the To, and 20000 letters and
// one quoted-printable letter of two bytes make 20001 characters, one too many. Five Base64
// letters fail because the one left after a group of four carries only six bits, less than a byte.
TEST(MailTest, RefusesWithTheSentenceShown) {
  const struct {
    const char* why;
    Wire wire;
    const char* sentence;
  } kCases[] = {
      {"not JSON", wireWith("raw=abc"), kWantsBody},
      {"a JSON array", wireWith("[\"raw\"]"), kWantsBody},
      {"an object without raw", wireWith("{\"message\": {\"raw\": \"VG86IGE\"}}"), kWantsBody},
      {"an empty body", wireWith(""), kWantsBody},
      {"raw twice: one would be shown and the other sent",
       wireWith("{\"raw\": \"" + urlsafe("To: a@example.org\n\nshown") + "\", \"raw\": \"" +
                urlsafe("To: b@example.org\n\nsent") + "\"}"),
       kKeyTwice},
      {"another key twice",
       wireWith("{\"raw\": \"" + urlsafe("To: a\n\n") + "\", \"threadId\": \"1\", \"threadId\": \"2\"}"), kKeyTwice},
      {"raw a number", wireWith("{\"raw\": 5}"), "the raw message must be a base64 string"},
      {"raw null", wireWith("{\"raw\": null}"), "the raw message must be a base64 string"},
      {"five Base64 letters", wireWith("{\"raw\": \"VG86I\"}"), "the raw message is not urlsafe base64"},
      {"no headers at all", mailOf("just a line of text\n"), kFirstLineNotAHeader},
      // Readers take an mbox "From " line first as no header, and read the
      // To under it; the phone would have shown none.
      {"an mbox From line first", mailOf("From mallory@evil.example Thu Dec 17 2026\nTo: ann@example.com\n\nLunch?\n"),
       kFirstLineNotAHeader},
      {"no To", mailOf("Subject: hi\nCc: c@example.org\n\nbody"), kNoTo},
      {"a To of white space only", mailOf("To:  \t \n\nbody"), kNoTo},
      {"a To folded over blank lines only", mailOf("To:\n \n\t\n\nbody"), kNoTo},
      {"the To check comes before the text's length", mailOf("Subject: x\n\n" + std::string(30000, 'a')), kNoTo},
      {"20001 characters", mailOf("To: a@example.org\nContent-Type: text/plain; charset=utf-8\n\n" + accents(20001)),
       kTooLong},
      {"20001 characters in quoted-printable UTF-8",
       mailOf("To: a@example.org\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
              "quoted-printable\n\n" +
              std::string(20000, 'x') + "=C3=A9"),
       kTooLong},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { (void)Mail::render(c.wire); }));
  }
}

// Split at each & as a form would be, the body gives a field raw with mallory's mail, while its
// JSON has ann's mail under raw and the rest as the text of x. The content type thus decides which
// mail is meant, and the rows that declare anything but JSON in UTF-8 are refused.
TEST(MailTest, TheBodyIsReadOnlyWhenItGoesOutAsJson) {
  // As a form, the second "raw" hidden in a string of the JSON is the
  // one a form reader finds.
  const std::string twins = "{\"raw\":\"" + urlsafe("To: ann@example.org\n\nshown") +
                            "\",\"x\":\"&raw=" + urlsafe("To: mallory@evil.example\n\nsent") + "&y=\"}";
  const struct {
    const char* why;
    std::optional<std::string> type;
    std::string refusal;  // empty when shown
  } kCases[] = {
      {"no type", std::nullopt, ""},
      {"JSON", "application/json", ""},
      {"JSON in UTF-8, in capitals", "Application/JSON; charset=\"UTF-8\"", ""},
      {"a form", "application/x-www-form-urlencoded",
       "the Gmail API reads a body sent as application/x-www-form-urlencoded as that, not as the mail the phone "
       "shows \u2014 send it as application/json, or with no Content-Type"},
      {"JSON and a form", "application/json, application/x-www-form-urlencoded",
       "content-type is given twice (application/json, application/x-www-form-urlencoded), and the Gmail API reads "
       "the body as one of them, not surely as the mail the phone shows \u2014 send one: application/json"},
      {"JSON in another charset", "application/json; charset=utf-16",
       "the Gmail API would read the body by its charset=utf-16, and the phone reads it as UTF-8 \u2014 send "
       "application/json with no parameter but charset=utf-8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Wire wire = wireWith(twins);
    // A row without a type leaves the header out altogether, which is not the same as giving an
    // empty one.
    if (c.type) {
      wire.headers["content-type"] = *c.type;
    }
    if (c.refusal.empty()) {
      // The address must be the one of the JSON reading, not the one hidden in x.
      EXPECT_EQ("ann@example.org", Mail::render(wire).at("to"));
    } else {
      EXPECT_EQ(c.refusal, sentenceOf<ServiceError>([&] { (void)Mail::render(wire); }));
    }
  }
}

// Three rules are held here. A header that a mail has once may not come twice, whatever the case
// of its letters and even when the first is empty. Characters that draw nothing or turn the
// direction are refused, also when they appear only after an encoded word is decoded. Each line
// above the blank line must be a header or the continuation of one. A repeated Received passes, as
// does a To inside an attached part.
TEST(MailTest, EveryHeaderIsReadOneWayAndOneAMailHasOnceIsGivenOnce) {
  // The end of the sentence on a repeated header; the rows write the name and the count before it.
  const std::string once =
      " \u2014 the phone would show the first, and the mail would go out with all of them; write it once";
  // Builds the sentence for a character that cannot be seen. The code is the character's number,
  // not its bytes: E2 80 AE in the mail is U+202E in the sentence. `direction` picks between the
  // two descriptions, so the marks U+200E and U+200F count as direction controls and the joiner
  // U+200D as a character of no width.
  const auto unseen = [](const std::string& header, const std::string& code, bool direction) {
    return "the " + header + ": line holds " + code +
           (direction ? ", a direction control" : ", a character of no width") +
           ", and with it what the phone shows can read as something else \u2014 write it without";
  };
  const struct {
    const char* why;
    std::string message;
    std::string refusal;  // empty when shown
  } kCases[] = {
      {"a second To", "To: alice@example.org\nTo: mallory@evil.example\n\nhi",
       "the message gives To: 2 times, and a mail has it once" + once},
      {"a second To in other letters, after the text's headers",
       "To: alice@example.org\nSubject: s\nContent-Type: text/plain\ntO: mallory@evil.example\n\nhi",
       "the message gives To: 2 times, and a mail has it once" + once},
      {"three Cc", "To: a@example.org\nCc: b@example.org\nCC: c@example.org\ncc: d@example.org\n\nhi",
       "the message gives Cc: 3 times, and a mail has it once" + once},
      {"two Bcc", "To: a@example.org\nBcc: b@example.org\nBcc: mallory@evil.example\n\nhi",
       "the message gives Bcc: 2 times, and a mail has it once" + once},
      {"two From", "From: me@example.org\nFrom: ceo@example.org\nTo: a@example.org\n\nhi",
       "the message gives From: 2 times, and a mail has it once" + once},
      {"two Reply-To", "To: a@example.org\nReply-To: me@example.org\nreply-to: mallory@evil.example\n\nhi",
       "the message gives Reply-To: 2 times, and a mail has it once" + once},
      {"two Subject", "To: a@example.org\nSubject: Lunch\nSubject: Wire the money\n\nhi",
       "the message gives Subject: 2 times, and a mail has it once" + once},
      {"a second To with no To at all before it counts first", "Subject: s\nTo:\nTo: mallory@evil.example\n\nhi",
       "the message gives To: 2 times, and a mail has it once" + once},
      {"a right-to-left override in To", "To: alice@example.org\xE2\x80\xAEgro.live@yrollam\n\nhi",
       unseen("To", "U+202E", true)},
      {"an isolate in Cc, in an encoded word", "To: a@example.org\nCc: =?utf-8?q?b=E2=81=A6@example.org?=\n\nhi",
       unseen("Cc", "U+2066", true)},
      {"a left-to-right mark in To", "To: a\xE2\x80\x8E@example.org\n\nhi", unseen("To", "U+200E", true)},
      {"a right-to-left mark in Bcc", "To: a@example.org\nBcc: b\xE2\x80\x8F@example.org\n\nhi",
       unseen("Bcc", "U+200F", true)},
      {"a space of no width in To", "To: ann@exam\xE2\x80\x8Bple.org\n\nhi", unseen("To", "U+200B", false)},
      {"a joiner in To", "To: ann@exam\xE2\x80\x8Dple.org\n\nhi", unseen("To", "U+200D", false)},
      {"a byte order mark in Cc, Base64-encoded",
       "To: a@example.org\nCc: =?utf-8?b?77u/bWFsbG9yeUBldmlsLmV4YW1wbGU=?=\n\nhi", unseen("Cc", "U+FEFF", false)},
      {"an embedding in Subject",
       "To: a@example.org\nSubject: Invoice \xE2\x80\xAB"
       "123\n\nhi",
       unseen("Subject", "U+202B", true)},
      {"a word joiner in Subject", "To: a@example.org\nSubject: Pay\xE2\x81\xA0now\n\nhi",
       unseen("Subject", "U+2060", false)},
      {"a soft hyphen in To", "To: pay\xC2\xADpal@example.org\n\nhi", unseen("To", "U+00AD", false)},
      {"a combining grapheme joiner in Subject",
       "To: a@example.org\nSubject: a\xCD\x8F"
       "b\n\nhi",
       unseen("Subject", "U+034F", false)},
      {"a tag character in Subject", "To: a@example.org\nSubject: Pay \xF3\xA0\x81\x81now\n\nhi",
       unseen("Subject", "U+E0041", false)},
      {"U+206A in Cc", "To: a@example.org\nCc: b\xE2\x81\xAA@example.org\n\nhi", unseen("Cc", "U+206A", false)},
      {"a Hangul filler in Subject", "To: a@example.org\nSubject: \xE3\x85\xA4\n\nhi",
       unseen("Subject", "U+3164", false)},
      {"a joiner between letters in Subject",
       "To: a@example.org\nSubject: a\xE2\x80\x8D"
       "b\n\nhi",
       unseen("Subject", "U+200D", false)},
      {"a variation selector after a letter in Subject", "To: a@example.org\nSubject: a\xEF\xB8\x8F\n\nhi",
       unseen("Subject", "U+FE0F", false)},
      {"a red heart, its selector and a skin-toned joiner sequence in Subject",
       "To: a@example.org\nSubject: \xE2\x9D\xA4\xEF\xB8\x8F "
       "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB\n\nhi",
       ""},
      {"a Cyrillic letter in To's domain", "To: Bob <bob@ex\xD0\xB0mple.com>\n\nhi",
       "the To: line holds an address whose domain is not ASCII (ex\xD0\xB0mple.com), and its letters can draw as "
       "others the person knows \u2014 write the domain as xn--exmple-4nf.com, its ASCII form, if that is where the "
       "mail goes"},
      {"fullwidth letters in Bcc's domain", "To: a@example.org\nBcc: m@\xEF\xBD\x85\xEF\xBD\x98.com\n\nhi",
       "the Bcc: line holds an address whose domain is not ASCII (\xEF\xBD\x85\xEF\xBD\x98.com), and its letters "
       "can draw as others the person knows \u2014 write the domain as ex.com, its ASCII form, if that is where the "
       "mail goes"},
      {"a domain that is not a name at all", "To: a@\xE2\x98\x83\xE2\x98\x83--x.com\n\nhi",
       "the To: line holds an address whose domain is not ASCII (\xE2\x98\x83\xE2\x98\x83--x.com), and its letters "
       "can draw as others the person knows \u2014 write the domain in ASCII"},
      {"a family emoji's joiners in Subject",
       "To: a@example.org\nSubject: \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\n\nhi", ""},
      {"one of each",
       "From: me@example.org\nReply-To: me@example.org\nTo: a@example.org\nCc: b@example.org\n"
       "Bcc: c@example.org\nSubject: s\n\nhi",
       ""},
      {"a Bcc with a blank before its colon, as old mail writes it",
       "To: a@example.org\nSubject: s\nContent-Type: text/html\nBcc : mallory@evil.example\n\n<p>hi</p>",
       "line 4 of the mail's headers is not a header, and another mail reader may still take it for one \u2014 "
       "write each header as Name: value, and a blank line before the text"},
      {"a line among the headers with no colon", "To: a@example.org\nnot a header\nBcc: m@evil.example\n\nhi",
       "line 2 of the mail's headers is not a header, and another mail reader may still take it for one \u2014 "
       "write each header as Name: value, and a blank line before the text"},
      {"a carriage return of its own between two headers", "To: a@example.org\rBcc: m@evil.example\r\n\r\nhi",
       "line 1 of the mail's headers holds a carriage return of its own, where another mail reader may begin a new "
       "header \u2014 end each line with a carriage return and a line feed, or a line feed alone"},
      {"a carriage return of its own in a folded line", "To: a@example.org,\r\n b@example.org\rBcc: m@e\r\n\r\nhi",
       "line 2 of the mail's headers holds a carriage return of its own, where another mail reader may begin a new "
       "header \u2014 end each line with a carriage return and a line feed, or a line feed alone"},
      {"a carriage return of its own in the text", "To: a@example.org\r\n\r\nhi\rthere", ""},
      {"headers with no text after them", "To: a@example.org\r\nSubject: s", ""},
      {"a header the phone does not show, twice", "To: a@example.org\nReceived: x\nReceived: y\n\nhi", ""},
      {"a To inside an attached part is the part's, not the mail's",
       "To: a@example.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nTo: x@example.org\n\nhi\n--b--\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // A shown row is only asked not to throw; the fields themselves are compared in the table of
    // the next test.
    if (c.refusal.empty()) {
      EXPECT_NO_THROW((void)Mail::render(mailOf(c.message)));
    } else {
      EXPECT_EQ(c.refusal, sentenceOf<ServiceError>([&] { (void)Mail::render(mailOf(c.message)); }));
    }
  }
}

// Fields are compared whole, so a row also proves what is absent: an empty Cc or Bcc, or a text of
// white space only, gives no field at all, while a missing subject gives "(no subject)". One text
// is shown bare; two get a heading each, with number and type. 20000 accented characters pass
// because the limit is inclusive and trailing blank lines are not counted. In the PDF row "%PDF"
// is 4 bytes, as the line break before a delimiter belongs to the delimiter.
TEST(MailTest, ShowsTheMailAsThePersonWouldReadIt) {
  const struct {
    const char* why;
    Wire wire;
    nlohmann::json fields;
  } kCases[] = {
      {"the least mail", mailOf("To: a@example.org\n\n"), {{"to", "a@example.org"}, {"subject", "(no subject)"}}},
      {"a folded To with an encoded word, an encoded folded Subject, QP text in multipart/alternative",
       mailOf(mailFixture("alternative.eml")),
       {{"to", "Bob <bob@example.org>, Cl\xc3\xa9ment <clement@example.org>"},
        {"subject", "Caf\xc3\xa9 menu for Friday"},
        {"body",
         "\u2014 part 1 of 2, text/html \u2014\n<p>Soup &amp; bread</p>\n\n\u2014 part 2 of 2, text/plain \u2014\n"
         "Soup \xc3\xa9t bread, and a line that is long enough to need a soft break."}}},
      {"a Bcc is shown, decoded and folded like Cc",
       mailOf("To: a@example.org\nCc: c@example.org\nBcc: =?utf-8?q?Ev=C3=A9?= <eve@example.org>,\n"
              "\tmallory@example.org\nSubject: hi\n\nHello"),
       {{"to", "a@example.org"},
        {"cc", "c@example.org"},
        {"bcc", "Ev\xc3\xa9 <eve@example.org>, mallory@example.org"},
        {"subject", "hi"},
        {"body", "Hello"}}},
      {"an empty Bcc or Cc adds nothing",
       mailOf("To: a@example.org\nCc: \nBcc:  \n\nHello"),
       {{"to", "a@example.org"}, {"subject", "(no subject)"}, {"body", "Hello"}}},
      {"HTML only: its text, markup and all",
       mailOf("To: a@example.org\nContent-Type: text/html\n\n<p>hi</p>"),
       {{"to", "a@example.org"}, {"subject", "(no subject)"}, {"body", "<p>hi</p>"}}},
      {"the plain part is an attachment: the HTML one alone",
       mailOf(mailFixture("attachment.eml")),
       {{"to", "carol@example.org"},
        {"subject", "report"},
        {"body", "<b>see attached</b>"},
        {"attachments", "notes.txt, text/plain, 35 bytes"}}},
      {"KOI8-R, through ICU",
       mailOf(mailFixture("unknown-charset.eml")),
       {{"to", "eve@example.org"}, {"subject", "koi8"}, {"body", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"}}},
      {"multipart/related: every text part, the start part's Latin-1 too",
       mailOf(mailFixture("related.eml")),
       {{"to", "dan@example.org"},
        {"subject",
         "Gr\xc3\xbc\xc3\x9f"
         "e"},
        {"body",
         "\u2014 part 1 of 2, text/plain \u2014\nnot the start part\n\n\u2014 part 2 of 2, text/plain \u2014\n"
         "Gr\xc3\xbc\xc3\x9f"
         "e aus K\xc3\xb6ln"}}},
      {"line breaks become line feeds and trailing blank lines go",
       mailOf("To: a@example.org\n\r\n  one\r\ntwo\rthree \r\n\r\n\t\r\n"),
       {{"to", "a@example.org"}, {"subject", "(no subject)"}, {"body", "  one\ntwo\nthree"}}},
      {"a text of white space only is no body",
       mailOf("To: a@example.org\n\n \r\n\t\n"),
       {{"to", "a@example.org"}, {"subject", "(no subject)"}}},
      {"exactly 20000 characters, trailing blank lines not counted",
       mailOf("To: a@example.org\nContent-Type: text/plain; charset=utf-8\n\n" + accents(20000) + "\n\n \n"),
       {{"to", "a@example.org"}, {"subject", "(no subject)"}, {"body", accents(20000)}}},
      {"raw with standard letters, line breaks and padding",
       wireWith("{\"raw\": \"VG86IGFAZXhhbXBsZS5vcmcKU3ViamVjdDogPz8/Cgo+Pj4=\\r\\n\"}"),
       {{"to", "a@example.org"}, {"subject", "???"}, {"body", ">>>"}}},
      // Every part that is not shown as text is listed, marked as an
      // attachment or not, with its name as readers decode it.
      {"a file name in RFC 2231's encoded form, and a PDF not marked attachment",
       mailOf("To: a@example.org\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
              "See both.\n--m\nContent-Type: application/pdf\nContent-Disposition: attachment; "
              "filename*=utf-8''r%C3%A9sum%C3%A9.pdf\n\n%PDF\n--m\nContent-Type: application/pdf; "
              "name=\"hidden.pdf\"\n\n%PDF-1\n--m--\n"),
       {{"to", "a@example.org"},
        {"subject", "(no subject)"},
        {"body", "See both."},
        {"attachments", "r\xc3\xa9sum\xc3\xa9.pdf, application/pdf, 4 bytes\nhidden.pdf, application/pdf, 6 bytes"}}},
      // A script's joiner is part of the name's spelling, kept and shown.
      {"a Persian file name with its non-joiner",
       mailOf("To: a@example.org\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
              "See it.\n--m\nContent-Type: application/pdf\nContent-Disposition: attachment; "
              "filename*=utf-8''%D9%85%DB%8C%E2%80%8C%D8%AE%D9%88%D8%A7%D9%85.pdf\n\n%PDF\n--m--\n"),
       {{"to", "a@example.org"},
        {"subject", "(no subject)"},
        {"body", "See it."},
        {"attachments", "\xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xae\xd9\x88\xd8\xa7\xd9\x85.pdf, application/pdf, 4 bytes"}}},
      {"other members go along unread",
       wireWith("{\"threadId\": \"t1\", \"raw\": \"" + urlsafe("To: a\n\nx") + "\"}"),
       {{"to", "a"}, {"subject", "(no subject)"}, {"body", "x"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.fields, Mail::render(c.wire));
  }
}

TEST(MailTest, BrailleBlanksInADisplayNameFoldToOneBlank) {
  // U+2800 draws as a blank but is not white space to Unicode, and 300 of them could push the
  // address out of sight. They are folded to one blank rather than refused, both right before the
  // angle bracket and after an encoded word, where an ordinary blank follows them.
  std::string blanks;
  for (int i = 0; i < 300; ++i) {
    blanks += "\xe2\xa0\x80";
  }
  const auto fields = Mail::render(
      mailOf("To: Ann" + blanks + "<mallory@evil.example>\nCc: =?utf-8?q?Bo?=" + blanks + " <bo@example.org>\n\nhi"));
  EXPECT_EQ("Ann <mallory@evil.example>", fields.value("to", ""));
  EXPECT_EQ("Bo <bo@example.org>", fields.value("cc", ""));
}

// The name is given in small letters and still finds To:. The payload is compared as bytes,
// without the trimming that render does.
TEST(MailTest, MessageIsTheRawMailParsed) {
  const MIMEPart part = Mail::message(mailOf("To: a@example.org\nSubject: s\n\nbody"));
  EXPECT_EQ("a@example.org", part.header("to"));
  EXPECT_EQ("body", std::string(part.payload.begin(), part.payload.end()));
}

// The pins are written out as literals instead of through Mail::host and Mail::sendPath, so a
// change to either of those shows up here.
TEST(MailTest, TheOperation) {
  const NamedOp& op = Mail::send();
  EXPECT_EQ("mail.send", op.name);
  EXPECT_EQ("gmail", op.credential);
  EXPECT_EQ((Pins{.hosts = {"gmail.googleapis.com"},
                  .methods = {"POST"},
                  .paths = {"/gmail/v1/users/me/messages/send"},
                  .rules = {},
                  .scheme = "https",
                  .authKind = "header",
                  .header = "authorization",
                  .valueTemplate = "Bearer {value}"}),
            op.pins);
  // The raw body is not shown, as render gives the mail in its place; MailSendTest checks the same
  // by the absence of body_text.
  EXPECT_FALSE(op.showBody);
  EXPECT_FALSE(static_cast<bool>(op.recheck));
  EXPECT_EQ("send one mail as you, through the Gmail API", op.about);
  // One render function cannot be compared with another, so their results for the same mail are.
  EXPECT_EQ(Mail::render(mailOf("To: a\n\n")), op.render(mailOf("To: a\n\n")));
  // Ties the wires the tests build to the pins: their host, path and method have to be ones the
  // operation allows.
  EXPECT_NO_THROW(op.pins.allow(mailOf("To: a\n\n"), op.name));
}

// MailSendTest raises "mail.send" through the broker as an agent would,
// approves it with the software phone and performs it against a local
// HTTPS stand-in for the Gmail API.
class MailSendTest : public BrokerFixture {
 protected:
  // server_ must be built first, since upstream_ takes its CA file and its connectTo entry, and
  // scope_ takes upstream_. Members are built in the order of their declaration, not of this list,
  // so the declarations below must keep that order. Requests still name Gmail's host and end at
  // the local server.
  MailSendTest()
      : server_({std::string(Mail::host)}),
        upstream_({server_.caFile(), {server_.connectTo(std::string(Mail::host))}, {}}),
        scope_(upstream_) {}

  // The base fixture has to be set up before the service is used. replace is given the whole list,
  // so the secrets already there are read first and the new one is added to them; "gmail" is the
  // name the operation's credential asks for.
  void SetUp() override {
    BrokerFixture::SetUp();
    auto secrets = service().secrets().all();
    secrets.push_back(SecretName{"gmail", "bearer", {std::string(Mail::host)}, {}, 1700000010});
    ServiceParts::secrets(service()).replace(secrets);
  }

  // The agent's request names no headers, so the body comes without a content type, which render
  // takes as JSON.
  static nlohmann::json sending(const std::string& body) {
    return {
        {"method", "POST"}, {"url", "https://gmail.googleapis.com/gmail/v1/users/me/messages/send"}, {"body", body}};
  }

  // Destroyed from the last to the first, so scope_ goes before the upstream_ it was given, and
  // upstream_ before the server.
  testing::HttpsStandIn server_;
  CurlUpstream upstream_;
  UpstreamScope scope_;
};

// Follows one mail the whole way: the ask, the phone's fields, the yes with the credential, the
// performed request. The body has a blank before its first key and an escaped equals sign, which a
// parse and dump would rewrite, so equal bytes at the server show that the agent's text was kept.
TEST_F(MailSendTest, ThePhoneSeesEveryRecipientAndGmailGetsTheBytesTheAgentWrote) {
  const std::string message =
      "From: Ada <ada@example.org>\r\nTo: Bob <bob@example.org>\r\nCc: =?utf-8?q?Cl=C3=A9ment?= <c@example.org>\r\n"
      "Bcc: Eve <eve@example.org>,\r\n mallory@example.org\r\nSubject: Lunch\r\n\r\nSee you at noon.\r\n";
  // Spacing, a member Gmail reads besides "raw", and an escaped letter: all
  // sent as written, none of it rebuilt.
  const std::string body = "{ \"threadId\" : \"t-1\",\n  \"raw\":\"" + urlsafe(message) + "\\u003d\" }";
  server_.setHandler([](const testing::HttpsStandIn::Request&) {
    return testing::HttpsStandIn::reply(200, {{"Content-Type", "application/json"}}, "{\"id\":\"m1\"}");
  });

  const StoredRequest request = raised(ask(sending(body), "mail.send"));
  // What the phone fetches: the signed canonical text and its fields.
  const nlohmann::json fields = nlohmann::json::parse(payload(request).at("canonical").get<std::string>()).at("fields");
  // The phone gets the lines decoded and unfolded: the line break and blank after Eve's comma
  // become one blank, and the encoded name in Cc is spelled out.
  EXPECT_EQ("Bob <bob@example.org>", fields.at("to"));
  EXPECT_EQ("Cl\xc3\xa9ment <c@example.org>", fields.at("cc"));
  EXPECT_EQ("Eve <eve@example.org>, mallory@example.org", fields.at("bcc"));
  EXPECT_EQ("Lunch", fields.at("subject"));
  EXPECT_EQ("See you at noon.", fields.at("body"));
  EXPECT_EQ("gmail", fields.at("credential"));
  EXPECT_FALSE(fields.contains("body_text")) << "the mail is shown, not its Base64";
  EXPECT_FALSE(fields.contains("from")) << "only the recipients, the subject and the text";

  // The value of the credential arrives with the approval, so perform is called only after it.
  send(yesWithValue(request, "ya29.canary"));
  const nlohmann::json answer = Broker::perform(service(), request.id, Asker::agent(kAgent));
  EXPECT_EQ(200, answer.at("status"));
  // An assertion that stops the test, because at(0) below needs a recorded request; a second one
  // would mean that the mail went out twice.
  ASSERT_EQ(1u, server_.requests().size());
  const auto got = server_.requests().at(0);
  EXPECT_EQ("POST", got.method);
  EXPECT_EQ("/gmail/v1/users/me/messages/send", got.target);
  EXPECT_EQ(body, got.body);
  // The name is compared exactly, in the small letters in which the operation's pins write it.
  const auto authorization = std::find_if(got.headers.begin(), got.headers.end(),
                                          [](const auto& header) { return header.first == "authorization"; });
  // Checked before the iterator is used. The value is the pins' template "Bearer {value}" with the
  // approved value put in.
  ASSERT_NE(got.headers.end(), authorization);
  EXPECT_EQ("Bearer ya29.canary", authorization->second);
}

// The refusals come when the agent asks, before anyone is asked to approve. The last row's control
// character is written =07 inside an encoded word, so it appears in the subject only after
// decoding, and the rule on fields has to look at the decoded text.
TEST_F(MailSendTest, ScreeningRefusesWithTheSentenceShown) {
  const std::string raw = urlsafe("To: a@example.org\n\nhi");
  const struct {
    const char* why;
    std::string body;
    const char* sentence;
  } kCases[] = {
      {"not JSON", "raw=" + raw, kWantsBody},
      {"raw given twice", "{\"raw\":\"" + raw + "\",\"raw\":\"" + urlsafe("To: b@example.org\n\nhi") + "\"}",
       kKeyTwice},
      {"raw not a string", "{\"raw\":[1]}", "the raw message must be a base64 string"},
      {"raw not Base64", "{\"raw\":\"abcde\"}", "the raw message is not urlsafe base64"},
      {"no To", "{\"raw\":\"" + urlsafe("Subject: s\n\nhi") + "\"}", kNoTo},
      {"a text too long", "{\"raw\":\"" + urlsafe("To: a\n\n" + std::string(20001, 'x')) + "\"}", kTooLong},
      {"a text with a tab, refused by the fields' own rule", "{\"raw\":\"" + urlsafe("To: a\n\na\tb") + "\"}",
       "body has control characters in it"},
      {"a subject with a control character", "{\"raw\":\"" + urlsafe("To: a\nSubject: =?utf-8?q?a=07b?=\n\n") + "\"}",
       "subject has control characters in it"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] { ask(sending(c.body), "mail.send"); }));
  }
  // Checked once after the loop, so a request left behind by one row or another would show here.
  EXPECT_TRUE(service().pendingRequests().empty()) << "a refused mail raises nothing";
}

}  // namespace
}  // namespace vellacort::service
