#include "service/broker/Mime.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestPaths.hpp"

namespace vellacort::service {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

MIMEPart parse(std::string_view text) { return MIMEPart::parse(bytesOf(text)); }

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

MIMEPart fixture(const char* name) {
  std::ifstream file(testing::fixturesDir() + "/mime/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  return MIMEPart::parse(Bytes(std::istreambuf_iterator<char>(file), {}));
}

std::vector<MIMEPart::Header> headersOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  std::vector<MIMEPart::Header> out;
  for (const auto& [name, value] : pairs) {
    out.push_back({name, value});
  }
  return out;
}

TEST(MimeTest, ParseSplitsHeadersFromPayload) {
  const struct {
    const char* why;
    std::string in;
    std::vector<MIMEPart::Header> headers;
    std::string payload;
  } kCases[] = {
      {"a folded header keeps the continuation's blank", "Subject: Hello\n World\n\nbody",
       headersOf({{"Subject", "Hello World"}}), "body"},
      {"a tab continues as well", "To: a\n\tb\n\n", headersOf({{"To", "a\tb"}}), ""},
      {"leading blanks of a value go, trailing ones stay", "Subject:   x  \n\n", headersOf({{"Subject", "x  "}}), ""},
      {"a first line without a colon is all payload", "Hello there\nTo: x\n", {}, "Hello there\nTo: x\n"},
      {"a name with a space ends the headers there", "To: a\nBad Name: x\nmore\n", headersOf({{"To", "a"}}),
       "Bad Name: x\nmore\n"},
      {"a name outside printable ASCII ends the headers", "To: a\nN\xc3\xa9: x\n", headersOf({{"To", "a"}}),
       "N\xc3\xa9: x\n"},
      {"headers and no blank line: no payload", "To: a\nCc: b", headersOf({{"To", "a"}, {"Cc", "b"}}), ""},
      {"nothing at all", "", {}, ""},
      {"a blank CRLF line ends the headers like LF", "To: a\r\n\r\nline\r\n", headersOf({{"To", "a"}}), "line\r\n"},
      {"a continuation before any header is ignored", " lost\nTo: a\n\nx", headersOf({{"To", "a"}}), "x"},
      {"an empty name is a name", ": v\n\n", headersOf({{"", "v"}}), ""},
      {"only the first colon splits", "X: a: b\n\n", headersOf({{"X", "a: b"}}), ""},
      {"a value's bad UTF-8 becomes U+FFFD", "X: a\xff\n\n", headersOf({{"X", "a\xef\xbf\xbd"}}), ""},
      {"the payload keeps bytes as they are", std::string("X: a\n\n\xff\x00z", 9), headersOf({{"X", "a"}}),
       std::string("\xff\x00z", 3)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const MIMEPart part = parse(c.in);
    EXPECT_EQ(c.headers, part.headers);
    EXPECT_EQ(c.payload, textOf(part.payload));
  }
}

TEST(MimeTest, HeaderLookupIgnoresCaseAndTakesTheFirst) {
  const MIMEPart part = parse("Subject: one\nSUBJECT: two\nTo: =?utf-8?q?x?=\n\n");
  EXPECT_EQ("one", part.header("subject"));
  EXPECT_EQ("one", part.header("SUBJECT"));
  EXPECT_EQ("=?utf-8?q?x?=", part.header("to"));  // stored undecoded
  EXPECT_EQ(std::nullopt, part.header("cc"));
}

TEST(MimeTest, ContentType) {
  using Params = std::map<std::string, std::string>;
  const struct {
    const char* why;
    const char* header;  // nullptr: none
    const char* type;
    const char* subtype;
    Params params;
  } kCases[] = {
      {"none", nullptr, "text", "plain", {}},
      {"letter case and a quoted parameter", "Text/HTML; Charset=\"UTF-8\"", "text", "html", {{"charset", "UTF-8"}}},
      {"type alone", "text", "text", "plain", {}},
      {"subtype alone", "/plain", "text", "plain", {}},
      {"no subtype drops the parameters too", "text/; charset=utf-8", "text", "plain", {}},
      {"a second slash stays in the subtype", "a/b/c", "a", "b/c", {}},
      {"blanks around everything",
       " \tmultipart/mixed ;  boundary = \"x y\" ",
       "multipart",
       "mixed",
       {{"boundary", "x y"}}},
      {"a later parameter replaces an earlier one",
       "text/plain; charset=a; CHARSET=b",
       "text",
       "plain",
       {{"charset", "b"}}},
      {"a piece without a value is ignored", "text/plain; flowed; charset=; a=b", "text", "plain", {{"a", "b"}}},
      {"a quoted semicolon cuts the value",
       "multipart/mixed; boundary=\"a;b\"",
       "multipart",
       "mixed",
       {{"boundary", "\"a"}}},
      {"a lone quote is kept", "text/plain; charset=\"", "text", "plain", {{"charset", "\""}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const MIMEPart part =
        c.header == nullptr ? parse("To: a\n\n") : parse(std::string("Content-Type: ") + c.header + "\n\n");
    const auto type = part.contentType();
    EXPECT_EQ(c.type, type.type);
    EXPECT_EQ(c.subtype, type.subtype);
    EXPECT_EQ(c.params, type.params);
  }
}

TEST(MimeTest, IsAttachment) {
  EXPECT_TRUE(parse("Content-Disposition:  ATTACHMENT; filename=a\n\n").isAttachment());
  EXPECT_TRUE(parse("Content-Disposition: attachment\n\n").isAttachment());
  EXPECT_FALSE(parse("Content-Disposition: inline\n\n").isAttachment());
  EXPECT_FALSE(parse("To: a\n\n").isAttachment());
}

TEST(MimeTest, MultipartParts) {
  const struct {
    const char* why;
    std::string message;
    std::vector<std::string> payloads;
  } kCases[] = {
      {"preamble, two parts, closing delimiter, epilogue",
       "Content-Type: multipart/mixed; boundary=b\n\npre\n--b\n\none\n--b\n\ntwo\r\n--b--\nafter\n--b\n\nlost\n",
       {"one", "two"}},
      {"a last part no delimiter closes is lost",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo\n",
       {"one"}},
      {"a longer boundary is content",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--bb\nstill one\n--b--\n",
       {"one\n--bb\nstill one"}},
      {"blanks after a delimiter", "Content-Type: multipart/mixed; boundary=b\n\n--b \t\n\none\n--b-- \n", {"one"}},
      {"an empty part", "Content-Type: multipart/mixed; boundary=b\n\n--b\n--b\n\nx\n--b--", {"", "x"}},
      {"a closing delimiter closes; another opens again",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b--\nmid\n--b\n\ntwo\n--b--",
       {"one", "two"}},
      {"not multipart", "Content-Type: text/plain; boundary=b\n\n--b\n\none\n--b--\n", {}},
      {"no boundary", "Content-Type: multipart/mixed\n\n--\n\none\n----\n", {}},
      {"an empty boundary", "Content-Type: multipart/mixed; boundary=\"\"\n\n--\n\none\n----\n", {}},
      {"no payload", "Content-Type: multipart/mixed; boundary=b\n\n", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> payloads;
    for (const auto& part : parse(c.message).parts()) {
      payloads.push_back(textOf(part.payload));
    }
    EXPECT_EQ(c.payloads, payloads);
  }
}

TEST(MimeTest, TransferEncodings) {
  const struct {
    const char* why;
    const char* encoding;  // nullptr: no header
    std::string payload;
    std::string decoded;
  } kCases[] = {
      {"base64 in capitals with a break every 76 characters", "BASE64", repeat("QUJD", 19) + "\r\nQUJD\r\n",
       repeat("ABC", 20)},
      {"base64 with stray characters and no padding", " base64 ", "SGVs*bG8", "Hello"},
      {"base64 with a lone last digit drops it", "base64", "SGVsbG8hQ", "Hello!"},
      {"base64 with nothing usable", "base64", "!!!", ""},
      {"quoted-printable soft break before CRLF", "quoted-printable", "a=\r\nb=3D=\nc", "ab=c"},
      {"quoted-printable keeps blanks before a break", "Quoted-Printable", "a  \r\nb", "a  \r\nb"},
      {"7bit is as it is", "7bit", "a=3D", "a=3D"},
      {"an unknown encoding is as it is", "x-uuencode", "begin", "begin"},
      {"no header is as it is", nullptr, "=3D", "=3D"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string message = "To: a\n";
    if (c.encoding != nullptr) {
      message += std::string("Content-Transfer-Encoding: ") + c.encoding + "\n";
    }
    EXPECT_EQ(c.decoded, textOf(parse(message + "\n" + c.payload).decodedPayload()));
  }
}

TEST(MimeTest, TextContentByCharset) {
  const struct {
    const char* why;
    const char* contentType;  // nullptr: none
    std::string payload;
    std::optional<std::string> text;
  } kCases[] = {
      {"no charset is ASCII: a high byte is U+FFFD", nullptr, "caf\xe9", "caf\xef\xbf\xbd"},
      {"us-ascii", "text/plain; charset=us-ascii", "caf\xe9", "caf\xef\xbf\xbd"},
      {"iso-8859-1", "text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"latin-1", "text/plain; charset=latin-1", "\xfc", "\xc3\xbc"},
      {"l1 names Latin-1 for a body", "text/plain; charset=l1", "\xfc", "\xc3\xbc"},
      {"windows-1252's euro and quotes", "text/plain; charset=cp1252", "\x80\x93x\x94",
       "\xe2\x82\xac\xe2\x80\x9cx\xe2\x80\x9d"},
      {"windows-1252 by its long name", "text/plain; charset=Windows-1252", "\x85", "\xe2\x80\xa6"},
      {"utf-8 with a bad byte", "text/plain; charset=\"utf-8\"", "caf\xc3\xa9 \xff", "caf\xc3\xa9 \xef\xbf\xbd"},
      {"utf8", "text/plain; charset=utf8", "\xc3\xa9", "\xc3\xa9"},
      {"a charset the reader does not know", "text/plain; charset=koi8-r", "abc", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string message = "To: a\n";
    if (c.contentType != nullptr) {
      message += std::string("Content-Type: ") + c.contentType + "\n";
    }
    EXPECT_EQ(c.text, parse(message + "\n" + c.payload).textContent());
  }
}

TEST(MimeTest, BodyPrefersThePlainPart) {
  const struct {
    const char* why;
    const char* file;
    std::optional<std::string> text;  // of the plain part; nothing: no plain part
  } kCases[] = {
      {"alternative: plain after HTML, quoted-printable UTF-8", "alternative.eml",
       "Soup \xc3\xa9t bread, and a line that is long enough to need a soft break."},
      {"mixed: the plain part is an attachment", "attachment.eml", std::nullopt},
      {"related: the start part, then its alternative, Latin-1", "related.eml",
       "Gr\xc3\xbc\xc3\x9f"
       "e aus K\xc3\xb6ln"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto body = fixture(c.file).body("plain");
    ASSERT_EQ(c.text.has_value(), body.has_value());
    if (body) {
      EXPECT_EQ(c.text, body->textContent());
    }
  }
  const auto unknown = fixture("unknown-charset.eml").body("plain");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(std::nullopt, unknown->textContent());
}

TEST(MimeTest, BodyWalk) {
  const struct {
    const char* why;
    std::string message;
    std::optional<std::string> payload;
  } kCases[] = {
      {"a plain message is its own body", "To: a\n\nhi", "hi"},
      {"HTML alone has none", "Content-Type: text/html\n\n<p>hi</p>", std::nullopt},
      {"an attached plain message has none", "Content-Disposition: attachment\n\nhi", std::nullopt},
      {"neither text nor multipart", "Content-Type: image/png\n\nPNG", std::nullopt},
      {"alternative, plain second",
       "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\nh\n"
       "--b\nContent-Type: text/plain\n\np\n--b--",
       "p"},
      {"related without start takes the first part even without text",
       "Content-Type: multipart/related; boundary=b\n\n--b\nContent-Type: text/html\n\nh\n--b\n\np\n--b--",
       std::nullopt},
      {"related with a start naming no part takes the first",
       "Content-Type: multipart/related; boundary=b; start=<z>\n\n--b\n\nfirst\n--b\nContent-ID: <z >\n\np\n--b--",
       "first"},
      {"an attachment inside mixed is skipped",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Disposition: attachment\n\na\n--b\n\nbody\n--b--",
       "body"},
      {"an attached multipart is not searched",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/alternative; boundary=c\n"
       "Content-Disposition: attachment\n\n--c\n\ninner\n--c--\n--b--",
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto body = parse(c.message).body("plain");
    ASSERT_EQ(c.payload.has_value(), body.has_value());
    if (body) {
      EXPECT_EQ(*c.payload, textOf(body->payload));
    }
  }
}

// nested wraps a plain part in `levels` multipart parts.
std::string nested(int levels) {
  std::string opening;
  std::string closing;
  for (int level = levels - 1; level >= 0; --level) {
    const std::string boundary = "b" + std::to_string(level);
    opening += "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n";
  }
  for (int level = 0; level < levels; ++level) {
    closing += "\n--b" + std::to_string(level) + "--";
  }
  return opening + "Content-Type: text/plain\n\ndeep" + closing;
}

TEST(MimeTest, NestingIsCapped) {
  EXPECT_EQ("deep", textOf(parse(nested(MIMEPart::kMaxDepth)).body("plain").value().payload));
  // One level more, and the innermost multipart is opaque.
  EXPECT_EQ(std::nullopt, parse(nested(MIMEPart::kMaxDepth + 1)).body("plain"));
  // Far deeper than the stack would allow to walk without a cap.
  EXPECT_EQ(std::nullopt, parse(nested(20000)).body("plain"));
}

TEST(MimeTest, PartCountIsCapped) {
  std::string message = "Content-Type: multipart/mixed; boundary=b\n\n";
  for (std::size_t i = 0; i < MIMEPart::kMaxParts + 5; ++i) {
    message += "--b\nContent-Type: text/html\n\n" + std::to_string(i) + "\n";
  }
  message += "--b\n\nplain\n--b--\n";
  const auto parts = parse(message).parts();
  ASSERT_EQ(MIMEPart::kMaxParts, parts.size());
  EXPECT_EQ(std::to_string(MIMEPart::kMaxParts - 1), textOf(parts.back().payload));
  // The plain part past the cap is never read.
  EXPECT_EQ(std::nullopt, parse(message).body("plain"));
}

}  // namespace
}  // namespace vellacort::service
