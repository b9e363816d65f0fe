/*
 * Checks a fixed catalogue of named operations, the matcher that ties a plain HTTP call to one of
 * them, and the text helpers that decode and tidy request content. Catalogue entries are read
 * through Ops::all and Ops::get; Wire values built by call() go to Ops::presenter, which answers
 * with an entry or nullptr. The helper tests are tables of input and exact expected output. Each
 * test builds its own data, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/broker/Ops.hpp"

namespace vellacort::service {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Fills in what the cases share: https, port 443 and an authorization header with an empty value.
// Wire is filled by position and several neighbours are strings, so swapping two of them would
// still compile.
Wire call(std::string method, std::string host, std::string path) {
  return Wire{std::move(method), "https", std::move(host), 443, std::move(path), {{"authorization", ""}}, "", "x"};
}

TEST(OpsTest, TheCatalogue) {
  std::vector<std::string> names;
  for (const auto& op : Ops::all()) {
    names.push_back(op.name);
  }
  // The order is compared too, so adding, dropping or moving an operation fails here.
  EXPECT_EQ((std::vector<std::string>{"mail.send", "instagram.container", "instagram.publish"}), names);
  const NamedOp* mail = Ops::get("mail.send");
  // Ends the test on a missing entry, before the pointer is dereferenced below.
  ASSERT_NE(nullptr, mail);
  EXPECT_EQ("gmail", mail->credential);
  EXPECT_EQ((std::vector<std::string>{"gmail.googleapis.com"}), mail->pins.hosts);
  EXPECT_EQ("send one mail as you, through the Gmail API", mail->about);
  EXPECT_FALSE(mail->showBody);
  EXPECT_FALSE(mail->recheck);
  const NamedOp* publish = Ops::get("instagram.publish");
  ASSERT_NE(nullptr, publish);
  EXPECT_EQ("instagram", publish->credential);
  EXPECT_EQ("publish a staged Instagram post \u2014 this one is public", publish->about);
  EXPECT_TRUE(publish->recheck);
  EXPECT_EQ("stage an image for Instagram \u2014 nothing is public yet", Ops::get("instagram.container")->about);
  // A new operation is held to these pins as well; one that needs a GET or another header cannot
  // join without changing this loop.
  for (const auto& op : Ops::all()) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ("https", op.pins.scheme);
    EXPECT_EQ((std::vector<std::string>{"POST"}), op.pins.methods);
    EXPECT_EQ("authorization", op.pins.header);
    EXPECT_EQ("Bearer {value}", op.pins.valueTemplate);
    EXPECT_TRUE(op.pins.rules.empty());
  }
  // Names match exactly: neither a difference in case nor an empty name finds an entry.
  EXPECT_EQ(nullptr, Ops::get("Mail.Send"));
  EXPECT_EQ(nullptr, Ops::get("http.request"));
  EXPECT_EQ(nullptr, Ops::get(""));
}

// Method, host, port and path must all fit, while the query is ignored. For the Instagram
// operations the version may be absent but must have a dotted form when present ("/v22.0" fits,
// "/v23" does not), and the user is "me" or digits. The last segment is compared whole, so
// "media_publishing" is not "media_publish", yet a segment below "media" still counts as staging.
TEST(OpsTest, WhichOperationPresentsAPlainCall) {
  const struct {
    const char* why;
    Wire wire;
    const char* presenter;  // nullptr for none
  } kCases[] = {
      {"the Gmail send endpoint", call("POST", "gmail.googleapis.com", "/gmail/v1/users/me/messages/send"),
       "mail.send"},
      {"with a query", call("POST", "gmail.googleapis.com", "/gmail/v1/users/me/messages/send?alt=json"), "mail.send"},
      {"GET", call("GET", "gmail.googleapis.com", "/gmail/v1/users/me/messages/send"), nullptr},
      {"another host", call("POST", "mail.example.com", "/gmail/v1/users/me/messages/send"), nullptr},
      {"another Gmail path", call("POST", "gmail.googleapis.com", "/gmail/v1/users/me/labels"), nullptr},
      {"a draft, the mail the next send sends", call("POST", "gmail.googleapis.com", "/gmail/v1/users/me/drafts"),
       "mail.send"},
      {"reading drafts", call("GET", "gmail.googleapis.com", "/gmail/v1/users/me/drafts"), nullptr},
      {"publishing", call("POST", "graph.instagram.com", "/v23.0/me/media_publish"), "instagram.publish"},
      {"staging", call("POST", "graph.instagram.com", "/v23.0/me/media"), "instagram.container"},
      {"one segment below staging", call("POST", "graph.instagram.com", "/v23.0/me/media/children"),
       "instagram.container"},
      {"another port", Wire{"POST", "https", "graph.instagram.com", 8443, "/v23.0/me/media", {}, "", "x"}, nullptr},
      {"staging through another version", call("POST", "graph.instagram.com", "/v22.0/me/media"),
       "instagram.container"},
      {"publishing through no version", call("POST", "graph.instagram.com", "/me/media_publish"), "instagram.publish"},
      {"publishing as the numeric user", call("POST", "graph.instagram.com", "/v23.0/17841400000000001/media_publish"),
       "instagram.publish"},
      {"staging through Facebook's Graph host", call("POST", "graph.facebook.com", "/17841400000000001/media"),
       "instagram.container"},
      {"the host with its root's dot", call("POST", "graph.instagram.com.", "/v23.0/me/media_publish"),
       "instagram.publish"},
      {"spelled in capitals, a slash doubled", call("POST", "graph.instagram.com", "/V23.0//ME/Media_Publish"),
       "instagram.publish"},
      {"a user by name", call("POST", "graph.instagram.com", "/v23.0/someone/media"), nullptr},
      {"a version that is no version", call("POST", "graph.instagram.com", "/v23/me/media"), nullptr},
      {"another edge", call("POST", "graph.instagram.com", "/v23.0/me/media_publishing"), nullptr},
      {"reading the media", call("GET", "graph.instagram.com", "/v23.0/me/media"), nullptr},
      {"another Meta host", call("POST", "graph.threads.net", "/v1.0/me/media"), nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const NamedOp* found = Ops::presenter(c.wire);
    // Both sides become strings so that a nullptr is never dereferenced and a mismatch prints
    // names instead of addresses.
    EXPECT_EQ(c.presenter == nullptr ? std::string("none") : std::string(c.presenter),
              found == nullptr ? std::string("none") : found->name);
  }
}

// A literal "+" becomes a space but one decoded from "%2B" stays, so "a+b%2Bc" gives "a b+c". An
// escape without two hex digits is kept as written, and a decoded byte that is not UTF-8 becomes
// U+FFFD.
TEST(OpsTest, Unquote) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"a+b%2Bc", "a b+c"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%4x", "%4x"},
      {"%zz", "%zz"},
      {"%gg1", "%gg1"},
      {"%C3%A9", "\xC3\xA9"},
      {"%ff", "\xEF\xBF\xBD"},
      {"%41%42", "AB"},
      {"%2", "%2"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, Ops::unquote(c.in));
  }
}

TEST(OpsTest, ParseQSL) {
  // Order and repeated names are kept. The empty piece in "&&" is skipped, "b" gets an empty
  // value, "=x" an empty name, and only the first "=" splits, so "c=d=e" gives "d=e".
  EXPECT_EQ((Pairs{{"a", "1"}, {"b", ""}, {"", "x"}, {"a", "2"}, {"c", "d=e"}}), Ops::parseQSL("a=1&&b&=x&a=2&c=d=e"));
  EXPECT_EQ((Pairs{{"caption", "hello world+"}}), Ops::parseQSL("caption=hello+world%2B"));
  EXPECT_EQ(Pairs{}, Ops::parseQSL("&&"));
  EXPECT_EQ(Pairs{}, Ops::parseQSL(""));
}

// A run such as "\r\n\t" shrinks to one space and vanishes at either end. The last input is two
// literals because "\x1f" directly before "b" would be read as one longer hex escape.
TEST(OpsTest, OneLine) {
  const struct {
    const char* why;
    std::optional<std::string> in;
    const char* out;
  } kCases[] = {
      {"runs of white space", "  Hello,\r\n\tworld  ", "Hello, world"},
      {"nothing", std::nullopt, ""},
      {"white space only", " \n\t\u3000", ""},
      {"Unicode spaces and separators", "a\u00a0\u2028b\u202fc\u0085d", "a b c d"},
      {"a zero-width space is not white space", "a\u200bb", "a\u200bb"},
      {"file and unit separators are",
       "a\x1c\x1f"
       "b",
       "a b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, Ops::oneLine(c.in));
  }
}

// "\r\n" must count as one break: replacing each "\r" on its own would put a blank line between
// "one" and "two".
TEST(OpsTest, Text) {
  const struct {
    const char* why;
    const char* in;
    const char* out;
  } kCases[] = {
      {"line breaks normalised, the end trimmed, the start kept", "  one\r\ntwo\rthree \n\n", "  one\ntwo\nthree"},
      {"blank lines inside stay", "a\n\n\nb", "a\n\n\nb"},
      {"a no-break space at the end goes", "a\u00a0", "a"},
      {"white space only", " \r\n ", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, Ops::text(c.in));
  }
}

TEST(OpsTest, TheWhiteSpaceSetHasTwentyNineScalars) {
  int count = 0;
  // The bound is one past the last code point, U+10FFFF. Surrogate values are passed in as well,
  // so isWhitespace has to accept them.
  for (char32_t scalar = 0; scalar < 0x110000; ++scalar) {
    count += Ops::isWhitespace(scalar) ? 1 : 0;
  }
  EXPECT_EQ(29, count);
}

}  // namespace
}  // namespace vellacort::service
