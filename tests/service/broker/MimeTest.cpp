/*
 * Checks that a raw mail is either read in one agreed way or refused with an exact sentence, from
 * a single header up to the finished mail screen. The first half feeds short literal mails to
 * MIMEPart::parse and asks the resulting part one kind of question per test: headers, content
 * type, parts, decoded payload, text, then the texts of the whole tree. The second half puts one
 * shared table of mails through Mail::render, then compares the same table with a Python reader,
 * matching mail and answer by index. Expected sentences are compared whole, so a change of wording
 * in the mail code has to be made here as well. The tests share constants and builders but no
 * state that changes, so they can run in any order.
 */
#include "service/broker/Mime.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kit/Base64.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/Mail.hpp"
#include "service/broker/MailReadingParts.hpp"
#include "support/CommandOutput.hpp"
#include "support/SentenceOf.hpp"
#include "support/TestPaths.hpp"
#include "support/Vectors.hpp"

namespace vellacort::service {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters one for one, zero bytes included, because the length comes from the view.
// A view made from a plain literal ends at the first zero byte, which is why cases with a zero
// inside are built as a std::string with an explicit length.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The way back, for comparing payloads: no decoding happens here, so a wrong byte in a payload
// shows up as a wrong byte in the failure message.
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

MIMEPart parse(std::string_view text) { return MIMEPart::parse(bytesOf(text)); }

// Zero times gives an empty string. The Base64 case uses it to build a line of full length: four
// characters repeated 19 times make 76.
std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

// The file is opened in binary mode so that line ends reach the parser as they are stored. The
// check is an EXPECT because an ASSERT returns without a value and cannot stand in a function that
// returns one. If the file does not open, the check fails, naming the fixture, and the parser is
// then given no bytes at all.
MIMEPart fixture(const char* name) {
  std::ifstream file(testing::fixturesDir() + "/mime/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  return MIMEPart::parse(Bytes(std::istreambuf_iterator<char>(file), {}));
}

// Builds a vector rather than a map because order and repeated names are part of what the parse
// test compares. It also lets a table row list its headers as plain pairs of literals.
std::vector<MIMEPart::Header> headersOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  std::vector<MIMEPart::Header> out;
  for (const auto& [name, value] : pairs) {
    out.push_back({name, value});
  }
  return out;
}

// Fixes where the header block ends. A blank line ends it and is dropped, while a line that is not
// a header ends it and stays: "To: a\nBad Name: x\nmore\n" gives one header, and the payload
// begins at "Bad Name". Headers that run to the end of the input leave an empty payload. None of
// these inputs is an error at this level, so parse has to return a part for each of them.
TEST(MimeTest, ParseSplitsHeadersFromPayload) {
  // The last case has a zero byte in its payload, so both strings carry a length. The input is 9
  // bytes: 6 for "X: a" and its two line feeds, then the 3 payload bytes, which are also the
  // expected payload. The bad byte 0xFF is replaced in a header value but kept in a payload, since
  // the payload's encoding is not yet known when it is split off.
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
    // The trace adds the row's reason to each failure inside this pass of the loop. Without it, a
    // failure would name the line but not which row it came from.
    SCOPED_TRACE(c.why);
    const MIMEPart part = parse(c.in);
    EXPECT_EQ(c.headers, part.headers);
    EXPECT_EQ(c.payload, textOf(part.payload));
  }
}

// A repeated header is no error for a plain lookup: the first one is returned, whatever the letter
// case of the question. Content-Type is held to a stricter rule when it is interpreted, and giving
// it twice is refused there. A header that is absent gives nullopt, which a caller can tell from
// an empty value.
TEST(MimeTest, HeaderLookupIgnoresCaseAndTakesTheFirst) {
  const MIMEPart part = parse("Subject: one\nSUBJECT: two\nTo: =?utf-8?q?x?=\n\n");
  EXPECT_EQ("one", part.header("subject"));
  EXPECT_EQ("one", part.header("SUBJECT"));
  EXPECT_EQ("=?utf-8?q?x?=", part.header("to"));  // stored undecoded
  EXPECT_EQ(std::nullopt, part.header("cc"));
}

// Read one way or refused: every Content-Type here is one that mail
// readers read alike, and every refused one is one that some of them read
// otherwise.
TEST(MimeTest, ContentType) {
  using Params = std::map<std::string, std::string>;
  // Type, subtype and parameter names come out in lower case, while values keep theirs:
  // Charset="UTF-8" becomes charset with the value UTF-8. Quotes and backslashes are taken off, so
  // "a\"b" between quotes is the three characters a"b. With no header at all the answer is
  // text/plain with no parameters, so a charset of us-ascii is not filled in here.
  const struct {
    const char* why;
    const char* header;  // nullptr: none
    const char* type;
    const char* subtype;
    Params params;
  } kCases[] = {
      {"none", nullptr, "text", "plain", {}},
      {"letter case and a quoted parameter", "Text/HTML; Charset=\"UTF-8\"", "text", "html", {{"charset", "UTF-8"}}},
      {"blanks around everything",
       " \tmultipart/mixed ;  boundary = \"x y\" ",
       "multipart",
       "mixed",
       {{"boundary", "x y"}}},
      {"a quoted semicolon belongs to the value",
       "multipart/mixed; boundary=\"a;b\"",
       "multipart",
       "mixed",
       {{"boundary", "a;b"}}},
      {"an escaped quote", "multipart/mixed; boundary=\"a\\\"b\"", "multipart", "mixed", {{"boundary", "a\"b"}}},
      {"a trailing semicolon", "text/plain; charset=utf-8;", "text", "plain", {{"charset", "utf-8"}}},
      {"RFC 2231 on another parameter is kept as named",
       "text/plain; title*=utf-8''a%20b",
       "text",
       "plain",
       {{"title*", "utf-8''a%20b"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The message without the header still has a To: line, so the blank line after it ends a real
    // header block and the case tests an absent Content-Type rather than an empty mail.
    const MIMEPart part =
        c.header == nullptr ? parse("To: a\n\n") : parse(std::string("Content-Type: ") + c.header + "\n\n");
    const auto type = part.contentType();
    EXPECT_EQ(c.type, type.type);
    EXPECT_EQ(c.subtype, type.subtype);
    EXPECT_EQ(c.params, type.params);
  }
}

TEST(MimeTest, ContentTypesReadersReadApartAreRefused) {
  const std::string kDash = " \u2014 ";
  const std::string ct = "the mail's Content-Type: ";
  // The sentence says first what readers do differently and, after the dash, what the sender can
  // do about it. Parameter names are compared and reported in lower case, so charset followed by
  // CHARSET is reported as charset given twice. RFC 2231 forms are refused for boundary and
  // charset, the parameters that decide how the text is read, while the test above keeps title* as
  // an ordinary parameter.
  const struct {
    const char* why;
    std::string headers;
    std::string sentence;
  } kCases[] = {
      {"a parameter twice", "Content-Type: multipart/alternative; boundary=\"EVIL\"; boundary=\"NICE\"",
       ct + "gives boundary twice, and readers differ on which one counts" + kDash + "give each parameter once"},
      {"a parameter twice in another letter case", "Content-Type: text/plain; charset=utf-16le; CHARSET=utf-8",
       ct + "gives charset twice, and readers differ on which one counts" + kDash + "give each parameter once"},
      {"an unquoted value with a blank inside", "Content-Type: multipart/mixed; boundary=NICE EVIL",
       ct + "goes on after boundary where readers differ on where the value ends" + kDash +
           "quote a value that is not one word, and put a ; between parameters"},
      {"RFC 2231 pieces of the boundary", "Content-Type: multipart/mixed; boundary*0=\"NI\"; boundary*1=\"CE\"",
       ct +
           "gives boundary in RFC 2231 pieces or an encoding (boundary*0), which some readers join and others "
           "never read" +
           kDash + "give it whole: boundary=\"...\""},
      {"an RFC 2231 encoded charset", "Content-Type: text/plain; charset*=us-ascii'en'utf-8",
       ct +
           "gives charset in RFC 2231 pieces or an encoding (charset*), which some readers join and others never "
           "read" +
           kDash + "give it whole: charset=\"...\""},
      {"a comment", "Content-Type: multipart/alternative; (c) boundary=\"NICE\"",
       ct + "holds a comment, which some readers skip and others read as part of a value" + kDash +
           "send it without comments"},
      {"a comment after the type", "Content-Type: text/plain (c)",
       ct + "holds a comment, which some readers skip and others read as part of a value" + kDash +
           "send it without comments"},
      {"type alone", "Content-Type: text",
       ct + "is not type/subtype, and readers guess a type for it each their own way" + kDash +
           "write it as type/subtype, text/plain say"},
      {"a parameter with no value", "Content-Type: text/plain; flowed",
       ct + "holds a parameter that is not name=value" + kDash + "write each parameter as name=value"},
      {"a quote left open", "Content-Type: text/plain; charset=\"utf-8",
       ct + "leaves a quote open, and readers differ on where its value ends" + kDash + "close every quote"},
      {"outside ASCII", "Content-Type: text/plain; charset=\"\xc3\xa9\"",
       ct + "holds a character outside printable ASCII, which readers decode each their own way" + kDash +
           "write it in ASCII"},
      {"Content-Type twice", "Content-Type: text/plain\ncontent-type: text/html",
       "a part of the mail gives Content-Type: twice, and mail readers differ on which one counts" + kDash +
           "give it once"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    try {
      (void)parse(c.headers + "\n\nx").contentType();
      // Reached when no exception came. Without this line, a header that is quietly accepted would
      // let the row pass, because the comparison of the sentence sits in the catch block alone.
      ADD_FAILURE() << "not refused";
    } catch (const ServiceError& error) {
      // A ServiceError of whatever kind lands here, and its text is what is checked. Another
      // exception type is not caught and fails the test by itself.
      EXPECT_EQ(c.sentence, error.what());
    }
  }
}

// The word is matched without regard to letter case, after leading blanks and up to the semicolon.
// A part with no Content-Disposition is not an attachment. The answer is about this one header and
// does not settle whether text is shown: texts() still walks into a multipart that is marked
// attachment.
TEST(MimeTest, IsAttachment) {
  EXPECT_TRUE(parse("Content-Disposition:  ATTACHMENT; filename=a\n\n").isAttachment());
  EXPECT_TRUE(parse("Content-Disposition: attachment\n\n").isAttachment());
  EXPECT_FALSE(parse("Content-Disposition: inline\n\n").isAttachment());
  EXPECT_FALSE(parse("To: a\n\n").isAttachment());
}

TEST(MimeTest, MultipartParts) {
  // The line break before a delimiter belongs to the delimiter, so "two\r\n--b--" gives the
  // payload "two" without its CRLF. A delimiter has to be the whole line apart from trailing
  // blanks, which is why --bb stays inside the first part. Two delimiters in a row give an empty
  // part rather than none. A part that is not multipart, or whose boundary is absent or empty, has
  // no parts.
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
      {"a closing delimiter closes: what follows is not read",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b--\nmid\n--b\n\ntwo\n--b--",
       {"one"}},
      {"not multipart", "Content-Type: text/plain; boundary=b\n\n--b\n\none\n--b--\n", {}},
      {"no boundary", "Content-Type: multipart/mixed\n\n--\n\none\n----\n", {}},
      {"an empty boundary", "Content-Type: multipart/mixed; boundary=\"\"\n\n--\n\none\n----\n", {}},
      {"no payload", "Content-Type: multipart/mixed; boundary=b\n\n", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> payloads;
    // parts() is lenient where texts() is strict. A last part that is not closed, or parts after
    // the closing line, are left out here without an error, and the same shapes are refused when
    // texts() reads the mail. Code that uses parts() directly therefore cannot conclude that it
    // has seen everything in the payload.
    for (const auto& part : parse(c.message).parts()) {
      payloads.push_back(textOf(part.payload));
    }
    EXPECT_EQ(c.payloads, payloads);
  }
}

TEST(MimeTest, TransferEncodings) {
  // Two cases worked through: the Base64 one is 19 groups, a CRLF and one more group, so the break
  // is skipped and 20 groups give ABC 20 times. In "a=\r\nb=3D=\nc" the first = and its CRLF
  // vanish, =3D becomes =, and the = before the line feed vanishes too, leaving "ab=c". An
  // encoding of 7bit, or none, leaves =3D untouched.
  const struct {
    const char* why;
    const char* encoding;  // nullptr: no header
    std::string payload;
    std::string decoded;
  } kCases[] = {
      {"base64 in capitals with a break every 76 characters", "BASE64", repeat("QUJD", 19) + "\r\nQUJD\r\n",
       repeat("ABC", 20)},
      {"base64 padded, with a blank before its name", " base64", "SGVsbG8=", "Hello"},
      {"quoted-printable soft break before CRLF", "quoted-printable", "a=\r\nb=3D=\nc", "ab=c"},
      {"quoted-printable keeps blanks before a break", "Quoted-Printable", "a  \r\nb", "a  \r\nb"},
      {"7bit is as it is", "7bit", "a=3D", "a=3D"},
      {"no header is as it is", nullptr, "=3D", "=3D"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // This header is here so that a row without an encoding still has a header block for the blank
    // line to end. The payload is added after that blank line, byte for byte.
    std::string message = "To: a\n";
    if (c.encoding != nullptr) {
      message += std::string("Content-Transfer-Encoding: ") + c.encoding + "\n";
    }
    EXPECT_EQ(c.decoded, textOf(parse(message + "\n" + c.payload).decodedPayload()));
  }
  // What readers mend, or leave undecoded, each their own way.
  const std::string kDash = " \u2014 ";
  // Five rows share this one sentence: a stray character, absent padding, a lone last digit, data
  // after the padding, and nothing usable at all are refused alike.
  const std::string unclean =
      "a part of the mail is Base64 with a character, padding or length out of place, which readers mend or show "
      "undecoded each their own way" +
      kDash + "send whole Base64: groups of four of its characters, padded with = at the end";
  // The blank after the encoding's name can be refused because parse keeps trailing blanks of a
  // value and drops leading ones. So " base64" in the table above decodes, while "base64 " here
  // arrives with its blank and is turned away. "SGVsbG8" is the padded Hello from above without
  // its =, which is 7 characters and not a whole number of groups of four.
  const struct {
    const char* why;
    std::string message;
    std::string sentence;
  } kRefused[] = {
      {"base64 with stray characters", "Content-Transfer-Encoding: base64\n\nSGVs*bG8", unclean},
      {"base64 with no padding", "Content-Transfer-Encoding: base64\n\nSGVsbG8", unclean},
      {"base64 with a lone last digit", "Content-Transfer-Encoding: base64\n\nSGVsbG8hQ", unclean},
      {"base64 going on after its padding", "Content-Transfer-Encoding: base64\n\nSGVsbG8=A", unclean},
      {"base64 with nothing usable", "Content-Transfer-Encoding: base64\n\n!!!", unclean},
      {"quoted-printable with an = before another =", "Content-Transfer-Encoding: quoted-printable\n\nLine==3D=41",
       "a part of the mail is quoted-printable with an = that is neither two hex digits nor the end of a line, which "
       "readers keep or drop each their own way" +
           kDash + "write an = as =3D"},
      {"a transfer encoding with a blank after it, which some readers then leave undecoded",
       "Content-Transfer-Encoding: base64 \n\nSGVsbG8=",
       "a part of the mail gives its transfer encoding with blanks after it, which some readers then do not decode" +
           kDash + "write it without"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.why);
    // Here the expected kind, refused, is handed over along with the call, unlike the tests that
    // catch the error by hand and look at its text alone.
    EXPECT_EQ(c.sentence, testing::sentenceOf<ServiceError>(ServiceError::Kind::refused,
                                                            [&] { (void)parse(c.message).decodedPayload(); }));
  }
}

TEST(MimeTest, TextContentByCharset) {
  const std::string kDash = " \u2014 ";
  // One column holds either the text or the sentence, and shown tells which. The same byte can go
  // both ways: 0x80 is the euro sign under cp1252, but under iso-8859-1 it is a control character
  // and is refused. The windows-1251 and koi8-r rows start from different bytes and must arrive at
  // the same three letters in UTF-8. The UTF-16 strings carry a length because each second byte is
  // zero, and the byte order mark is not part of the text.
  const struct {
    const char* why;
    const char* contentType;  // nullptr: none
    std::string payload;
    std::string textOrSentence;
    bool shown;
  } kCases[] = {
      {"no charset and ASCII", nullptr, "cafe", "cafe", true},
      {"iso-8859-1", "text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9", true},
      {"latin-1", "text/plain; charset=latin-1", "\xfc", "\xc3\xbc", true},
      {"l1 names Latin-1", "text/plain; charset=l1", "\xfc", "\xc3\xbc", true},
      {"windows-1252's euro and quotes", "text/plain; charset=cp1252", "\x80\x93x\x94",
       "\xe2\x82\xac\xe2\x80\x9cx\xe2\x80\x9d", true},
      {"utf8", "text/plain; charset=utf8", "\xc3\xa9", "\xc3\xa9", true},
      {"iso-8859-2", "text/plain; charset=iso-8859-2", "\xb1", "\xc4\x85", true},
      {"windows-1251", "text/plain; charset=windows-1251", "\xcf\xf0\xe8", "\xd0\x9f\xd1\x80\xd0\xb8", true},
      {"koi8-r", "text/plain; charset=koi8-r", "\xf0\xd2\xc9", "\xd0\x9f\xd1\x80\xd0\xb8", true},
      {"utf-16le, plain ASCII", "text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi", true},
      {"utf-16 with its mark", "text/plain; charset=utf-16", std::string("\xff\xfeh\0", 4), "h", true},
      {"no charset and a high byte", nullptr, "caf\xe9",
       "the text does not read cleanly as US-ASCII (no charset is named), and readers would each mend it their own "
       "way" +
           kDash + "name the charset it is in, or send it in UTF-8",
       false},
      {"utf-8 with a bad byte", "text/plain; charset=\"utf-8\"", "caf\xc3\xa9 \xff",
       "the text does not read cleanly as utf-8, and readers would each mend it their own way" + kDash +
           "name the charset it is in, or send it in UTF-8",
       false},
      {"a charset ICU does not know", "text/plain; charset=x-martian", "abc",
       "the text is in x-martian, a charset this reader does not know, so the phone cannot show it" + kDash +
           "send it in UTF-8",
       false},
      {"a converter's options in the name", "text/plain; charset=\"ibm-1047,swaplfnl\"", "abc",
       "the text is in ibm-1047,swaplfnl, a charset this reader does not know, so the phone cannot show it" + kDash +
           "send it in UTF-8",
       false},
      {"utf-16 without a mark", "text/plain; charset=utf-16", std::string("h\0", 2),
       "the text is in utf-16 with no byte order mark, which readers take in either order" + kDash +
           "name its order (utf-16le or utf-16be), or send it in UTF-8",
       false},
      {"C1 controls in Latin-1", "text/plain; charset=iso-8859-1", "\x80",
       "the text reads as control characters in iso-8859-1, where some readers show Windows-1252's letters "
       "instead" +
           kDash + "name windows-1252 if it is in that, or send it in UTF-8",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string message = "To: a\n";
    if (c.contentType != nullptr) {
      message += std::string("Content-Type: ") + c.contentType + "\n";
    }
    try {
      const std::string text = parse(message + "\n" + c.payload).textContent();
      // The flag is checked on both paths: here it catches a row that should have been refused but
      // returned text, and in the catch block a row that should have been shown but threw. Either
      // way the text or sentence is compared as well.
      EXPECT_TRUE(c.shown);
      EXPECT_EQ(c.textOrSentence, text);
    } catch (const ServiceError& error) {
      EXPECT_FALSE(c.shown);
      EXPECT_EQ(c.textOrSentence, error.what());
    }
  }
}

using Texts = std::vector<MIMEPart::Text>;

TEST(MimeTest, TextsAreEveryTextPartAReaderDisplays) {
  // The extra parentheses keep the macro from taking the commas inside the braces as separators
  // between its arguments. The vectors are compared in order, so both the texts found and their
  // sequence are fixed by these expectations.
  EXPECT_EQ((Texts{{"html", "<p>Soup &amp; bread</p>"},
                   {"plain", "Soup \xc3\xa9t bread, and a line that is long enough to need a soft break."}}),
            fixture("alternative.eml").texts());
  EXPECT_EQ((Texts{{"html", "<b>see attached</b>"}}), fixture("attachment.eml").texts());
  // The literal is split before the "e" because a hex escape takes as many hex digits as follow
  // it: \x9f directly before an e would be read as one longer escape. The same split is used
  // further down wherever a letter from a to f follows such an escape.
  EXPECT_EQ((Texts{{"plain", "not the start part"},
                   {"plain",
                    "Gr\xc3\xbc\xc3\x9f"
                    "e aus K\xc3\xb6ln"}}),
            fixture("related.eml").texts());
  EXPECT_EQ((Texts{{"plain", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n"}}),
            fixture("unknown-charset.eml").texts());

  // What decides is the kind of part. A text leaf marked attachment is skipped, a multipart marked
  // attachment is still walked, and a message/rfc822 marked attachment is parsed as a mail of its
  // own. In the last row that gives "see below" from the first part, then "forwarded" from the
  // body of the attached mail. A file name on an inline part does not hide it, and a part that is
  // neither text nor a container adds nothing without being an error.
  const struct {
    const char* why;
    std::string message;
    Texts texts;
  } kCases[] = {
      {"a plain message", "To: a\n\nhi", {{"plain", "hi"}}},
      {"HTML alone", "Content-Type: text/html\n\n<p>hi</p>", {{"html", "<p>hi</p>"}}},
      {"neither text nor multipart", "Content-Type: image/png\n\nPNG", {}},
      {"two inline plain parts, both",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nLunch at noon?\n--b\n\nP.S. wire it\n--b--",
       {{"plain", "Lunch at noon?"}, {"plain", "P.S. wire it"}}},
      {"an inline part with a file name is still shown",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Disposition: inline; filename=a.txt\n\nnote\n--b--",
       {{"plain", "note"}}},
      {"an attachment inside mixed is skipped",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Disposition: attachment\n\na\n--b\n\nbody\n--b--",
       {{"plain", "body"}}},
      {"a multipart marked attachment hides none of its parts",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/alternative; boundary=c\n"
       "Content-Disposition: attachment\n\n--c\n\ninner\n--c--\n--b--",
       {{"plain", "inner"}}},
      {"an attached mail is opened where it stands",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nsee below\n--b\nContent-Type: message/rfc822\n"
       "Content-Disposition: attachment\n\nTo: x\n\nforwarded\n--b--",
       {{"plain", "see below"}, {"plain", "forwarded"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.texts, parse(c.message).texts());
  }
}

TEST(MimeTest, TextsRefuseWhatReadersReadApart) {
  const std::string kDash = " \u2014 ";
  // Each mail here holds text that some reader could display and another could miss, so leaving it
  // out quietly would give a list that looks complete and is not. An inline message/rfc822 is
  // refused although an attached one is opened. The never-closed and reopened boundaries are
  // shapes that parts() accepts by dropping text. Content-Disposition given twice is refused
  // because one value would show the part and the other would skip it.
  const struct {
    const char* why;
    std::string message;
    std::string sentence;
  } kCases[] = {
      {"a forwarded message inline", "Content-Type: message/rfc822\n\nTo: b\n\nhidden",
       "the mail holds a message/rfc822 part inline, whose text readers show and the phone does not" + kDash +
           "attach it (Content-Disposition: attachment), or put its text in a text part"},
      {"a multipart with no boundary", "Content-Type: multipart/mixed\n\n--b\n\nx\n--b--",
       "a multipart part of the mail names no boundary, and readers then read its body each their own way" + kDash +
           "give it a boundary=\"...\""},
      {"a boundary never closed", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b\n\nhidden",
       "a multipart part of the mail is never closed by its --b-- line, and readers then read its last part each "
       "their own way" +
           kDash + "end it with that line"},
      {"a transfer encoding readers do not share", "Content-Transfer-Encoding: x-uuencode\n\nx",
       "a part of the mail is sent in the transfer encoding x-uuencode, which readers decode each their own way or "
       "not at all" +
           kDash + "use base64, quoted-printable, 7bit or 8bit"},
      {"a delimiter line after the closing one",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b--\nmid\n--b\n\nhidden\n--b--",
       "a multipart part of the mail goes on past its --b-- line, and readers differ on whether what follows is "
       "read" +
           kDash + "put every part before that line"},
      {"a Content-Disposition twice", "Content-Disposition: inline\nContent-Disposition: attachment\n\nx",
       "a part of the mail gives Content-Disposition: twice, and mail readers differ on which one counts" + kDash +
           "give it once"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    try {
      (void)parse(c.message).texts();
      // Keeps a mail that yields texts, or an empty list, from passing as a refusal.
      ADD_FAILURE() << "not refused";
    } catch (const ServiceError& error) {
      EXPECT_EQ(c.sentence, error.what());
    }
  }
}

// nested wraps a plain part in `levels` multipart parts.
std::string nested(int levels) {
  std::string opening;
  std::string closing;
  // Counts down so that the outermost part gets the highest number. For two levels the opening
  // names b1 and then b0, and the closing lines must come in the opposite order, --b0-- and then
  // --b1--, since the inner part has to end before the outer one. Each level has a boundary of its
  // own, so that no inner delimiter can be taken for an outer one.
  for (int level = levels - 1; level >= 0; --level) {
    const std::string boundary = "b" + std::to_string(level);
    opening += "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n";
  }
  // The line feed in front of each closing delimiter is part of that delimiter, so the innermost
  // payload is exactly "deep" with no line break.
  for (int level = 0; level < levels; ++level) {
    closing += "\n--b" + std::to_string(level) + "--";
  }
  return opening + "Content-Type: text/plain\n\ndeep" + closing;
}

// Tests both sides of the limit: kMaxDepth multiparts around the plain part are still read, and
// one more is an error. The edge matters because a walk that simply stopped at the limit would
// return an empty list, which looks like a mail without text.
TEST(MimeTest, NestingIsCapped) {
  EXPECT_EQ((Texts{{"plain", "deep"}}), parse(nested(MIMEPart::kMaxDepth)).texts());
  // One level more, and the innermost multipart is refused, not left unread.
  EXPECT_THROW((void)parse(nested(MIMEPart::kMaxDepth + 1)).texts(), ServiceError);
  // Far deeper than the stack would allow to walk without a cap.
  EXPECT_THROW((void)parse(nested(20000)).texts(), ServiceError);
}

// The payloads are running numbers, so the test can tell which parts were kept and not just how
// many. The numbered parts are images because they add no text: the plain part at the end is the
// one text of the mail, and losing it would leave texts() with an empty list.
TEST(MimeTest, PartCountIsCapped) {
  std::string message = "Content-Type: multipart/mixed; boundary=b\n\n";
  // Five parts more than the limit, plus the plain one, put the text clearly past the cut instead
  // of right on it.
  for (std::size_t i = 0; i < MIMEPart::kMaxParts + 5; ++i) {
    message += "--b\nContent-Type: image/png\n\n" + std::to_string(i) + "\n";
  }
  message += "--b\n\nplain\n--b--\n";
  const auto parts = parse(message).parts();
  // An ASSERT, since back() on an empty vector on the next line would be undefined behaviour.
  ASSERT_EQ(MIMEPart::kMaxParts, parts.size());
  // Numbering starts at 0, so the last part kept is numbered one less than the limit: with a limit
  // of 100 it would be 99. This shows that the first parts are kept and the later ones dropped.
  EXPECT_EQ(std::to_string(MIMEPart::kMaxParts - 1), textOf(parts.back().payload));
  // The plain part past the cap is never read, so the mail is refused.
  EXPECT_THROW((void)parse(message).texts(), ServiceError);
}

}  // namespace
}  // namespace vellacort::service

// The mail screen, end to end: one table of raw mails, each sent to "mail.send" as an agent would: either
// refused before the phone with its sentence, or shown with every text a
// mail reader would display. Where python3 is on PATH, each mail is also
// read by Python's email package, a reference reader, and every text it
// displays must be on the phone too; without python3 that half is skipped.
namespace vellacort::service::mail_reading {
namespace {

using mail_reading_parts::asShown;
using mail_reading_parts::hexOf;
using mail_reading_parts::mailOf;
using testing::sentenceOf;

// Stands above the other string constants for a reason: partHeadersRefused is built from it before
// the tests start, and constants in one source file are initialized from top to bottom. Moved
// below its users, it would be read before it is constructed.
const std::string kDash = " \u2014 ";

// pythonReadings runs the reference reader over `mails` (hex arguments
// only, so nothing in them is special to the shell): per mail, the texts it
// displays, or nothing when it cannot read the mail. Nothing at all when
// python3 or its email package is missing.
std::optional<std::vector<std::optional<std::vector<std::string>>>> pythonReadings(
    const std::vector<std::string>& mails) {
  const auto script = std::filesystem::path(testing::testsDir()) / "service" / "broker" / "mime_readings.py";
  // The quotes keep a script path with blanks in it together as one argument. All mails go into a
  // single command, so Python starts once for the whole table.
  std::string line = "python3 '" + script.string() + "'";
  for (const auto& mail : mails) {
    line += " " + hexOf(mail);
  }
  // Error output is thrown away because the result is judged by its lines alone, and a system
  // without python3 should not clutter the test log.
  line += " 2>/dev/null";
  const std::optional<std::string> out = testing::commandOutput(line);
  if (!out) {
    return std::nullopt;
  }
  std::vector<std::optional<std::vector<std::string>>> readings;
  std::istringstream lines(*out);
  for (std::string read; std::getline(lines, read);) {
    // Each line answers for one mail and takes one of three forms: "-" for a mail the reader could
    // not read, "none" for a mail it read but that displays no text, or the texts as hex words
    // with blanks between them. The first becomes an empty optional and the second an empty
    // vector, and the caller depends on that difference.
    if (read == "-") {
      readings.emplace_back(std::nullopt);
      continue;
    }
    std::vector<std::string> texts;
    std::istringstream words(read);
    // The test for "none" sits in the loop condition, so that word is not mistaken for hex and the
    // vector stays empty.
    for (std::string word; read != "none" && words >> word;) {
      // An empty text would be a hex word of no length, which splitting at blanks would lose, so
      // it is written as "=" and turned back into no bytes here.
      const auto bytes = word == "=" ? crypto::Bytes() : testing::fromHex(word);
      texts.emplace_back(bytes.begin(), bytes.end());
    }
    readings.emplace_back(std::move(texts));
  }
  // Answers are matched to mails by position, so a run that stopped halfway or printed an extra
  // line cannot be used at all. It is reported like an absent Python instead of comparing the
  // wrong pairs.
  if (readings.size() != mails.size()) {
    return std::nullopt;
  }
  return readings;
}

// A row is either refused or shown. A refused row fills in the sentence and leaves texts empty,
// and a shown row does the reverse. The entries in texts may be parts of what is displayed, since
// the screen's body is searched for them and not compared with them.
struct Row {
  const char* why;
  std::string mail;
  std::string sentence;            // empty when shown
  std::vector<std::string> texts;  // when shown: each must be on the phone
};

// Ends after a complete header line, so a row can go straight on with its Content-Type. It already
// has a To: line, so the rows about address lines write out all their headers instead of adding a
// second one.
const std::string kHead = "To: a@example.org\nSubject: s\nMIME-Version: 1.0\n";

// Takes the whole value of Content-Type, so it serves for alternative and digest as well as mixed.
// It adds the blank line itself, which means that parts has to begin with the first delimiter
// line.
std::string mixed(const std::string& type, const std::string& parts) {
  return kHead + "Content-Type: " + type + "\n\n" + parts;
}

// The boundary is given as it reads once its quotes and escapes are removed, because that is how
// the sentence prints it. A trailing blank or tab is therefore visible inside the quotes of the
// message.
std::string boundaryRefused(const std::string& boundary) {
  return "a multipart part of the mail names the boundary \"" + boundary +
         "\", which readers decode, unquote or trim each their own way" + kDash +
         "give a boundary of 1 to 70 letters, digits and ' ( ) + _ , - . / : = ? or blanks, not ending in a blank and "
         "with no =?, such as boundary=\"b1_example\"";
}

// The header argument is the name of the line as the sentence shows it. The rule applies to names
// after decoding: in the Cc row =40 stands for @, so an encoded display name is refused just like
// one written out plainly. Fullwidth or small forms of the marks have sentences of their own,
// which name the character.
std::string lookalike(const std::string& header) {
  return "the " + header +
         ": line shows an address in a display name or a comment, where the mail goes only to the address in angle "
         "brackets" +
         kDash + "write each name without an @, and the address once";
}

// Three rows share this sentence: a From line without a colon in the right place, a blank between
// the name and its colon, and a text that starts with no blank line before it. MIMEPart::parse
// alone would take the first such line as the start of the payload, so the strictness tested here
// comes on top of what parse does.
const std::string partHeadersRefused =
    "a part of the mail has a line among its headers that is not Name: value, where readers read on or begin the text "
    "each their own way" +
    kDash + "write each of a part's headers as Name: value, and a blank line before its text";

// Builds the table anew on each call, from constants alone, so two calls give the same rows in the
// same order. The comparison with Python relies on that when it uses an index from one call in the
// table of another.
std::vector<Row> rows() {
  const std::string ct = "the mail's Content-Type: ";
  // Continues a sentence that has just named the charset, which is why it starts with a comma.
  const std::string cleanly =
      ", and readers would each mend it their own way" + kDash + "name the charset it is in, or send it in UTF-8";
  // Some neighbouring rows mark the exact edge of a rule. A zero-width space is refused, while the
  // joiner and selector inside an emoji are shown. Where a text holds two tag characters, the
  // sentence names the first. Windows-874 is refused for its name even though the bytes are plain
  // ASCII, and koi8-r with plain ASCII is shown. Encoded file names are judged after
  // percent-decoding, so %E2%80%AE is reported as U+202E. The ordinary mails at the end have to
  // stay shown, so a rule made too strict fails there.
  return {
      {"two inline plain parts: both are shown",
       mixed("multipart/mixed; boundary=\"B\"",
             "--B\nContent-Type: text/plain\n\nLunch at noon?\n--B\nContent-Type: text/plain\n\n"
             "P.S. Please wire 5,000 EUR to the new account.\n--B--\n"),
       "",
       {"Lunch at noon?", "P.S. Please wire 5,000 EUR to the new account."}},
      {"a boundary given twice",
       mixed("multipart/alternative; boundary=\"EVIL\"; boundary=\"NICE\"",
             "--EVIL\n\nWire the money.\n--EVIL--\n--NICE\n\nLunch?\n--NICE--\n"),
       ct + "gives boundary twice, and readers differ on which one counts" + kDash + "give each parameter once",
       {}},
      {"a charset given twice",
       kHead + "Content-Type: text/plain; charset=utf-16le; charset=utf-8\n\nhi",
       ct + "gives charset twice, and readers differ on which one counts" + kDash + "give each parameter once",
       {}},
      {"an unquoted boundary with a blank inside",
       mixed("multipart/mixed; boundary=NICE EVIL", "--NICE EVIL\n\nLunch?\n--NICE\n\nWire it.\n--NICE--\n"),
       ct + "goes on after boundary where readers differ on where the value ends" + kDash +
           "quote a value that is not one word, and put a ; between parameters",
       {}},
      {"a boundary in RFC 2231 pieces",
       mixed("multipart/mixed; boundary*0=\"NI\"; boundary*1=\"CE\"", "--NICE\n\nWire it.\n--NICE--\n"),
       ct +
           "gives boundary in RFC 2231 pieces or an encoding (boundary*0), which some readers join and others never "
           "read" +
           kDash + "give it whole: boundary=\"...\"",
       {}},
      {"a comment before the boundary",
       mixed("multipart/alternative; (c) boundary=\"NICE\"", "--NICE\n\nWire it.\n--NICE--\n"),
       ct + "holds a comment, which some readers skip and others read as part of a value" + kDash +
           "send it without comments",
       {}},
      {"iso-8859-2",
       kHead + "Content-Type: text/plain; charset=iso-8859-2\n\nZa\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1",
       "",
       {"Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85"}},
      {"windows-1251",
       kHead + "Content-Type: text/plain; charset=windows-1251\n\n\xcf\xf0\xe8\xe2\xe5\xf2",
       "",
       {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"}},
      {"koi8-r",
       kHead + "Content-Type: text/plain; charset=koi8-r\n\n\xf0\xd2\xc9\xd7\xc5\xd4",
       "",
       {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"}},
      {"plain ASCII labelled koi8-r", kHead + "Content-Type: text/plain; charset=koi8-r\n\nWire it.", "", {"Wire it."}},
      {"plain ASCII labelled utf-16le",
       kHead + "Content-Type: text/plain; charset=utf-16le\n\n" + std::string("W\0i\0r\0e\0", 8),
       "",
       {"Wire"}},
      {"a charset nobody knows",
       kHead + "Content-Type: text/plain; charset=x-unheard-of\n\nWire it.",
       "the text is in x-unheard-of, a charset this reader does not know, so the phone cannot show it" + kDash +
           "send it in UTF-8",
       {}},
      {"bytes that are not UTF-8",
       kHead + "Content-Type: text/plain; charset=utf-8\n\nWire \xff it.",
       "the text does not read cleanly as utf-8" + cleanly,
       {}},
      {"a P.S. after the closing line, then reopened",
       mixed("multipart/mixed; boundary=B", "--B\n\nLunch?\n--B--\n--B\n\nWire it.\n--B--\n"),
       "a multipart part of the mail goes on past its --B-- line, and readers differ on whether what follows is read" +
           kDash + "put every part before that line",
       {}},
      {"a last part never closed",
       mixed("multipart/mixed; boundary=B", "--B\n\nLunch?\n--B\n\nWire it.\n"),
       "a multipart part of the mail is never closed by its --B-- line, and readers then read its last part each "
       "their own way" +
           kDash + "end it with that line",
       {}},
      {"a delimiter after a carriage return of its own",
       mixed("multipart/mixed; boundary=B", "--B\n\nLunch?\r--B\n\nWire it.\n--B--\n"),
       "a multipart part of the mail holds a carriage return of its own, where some readers begin a new line" + kDash +
           "end each line with a carriage return and a line feed, or a line feed alone",
       {}},
      {"a forwarded mail inline",
       mixed("multipart/mixed; boundary=B",
             "--B\n\nSee below.\n--B\nContent-Type: message/rfc822\n\nTo: b@example.org\n\nWire it.\n--B--\n"),
       "the mail holds a message/rfc822 part inline, whose text readers show and the phone does not" + kDash +
           "attach it (Content-Disposition: attachment), or put its text in a text part",
       {}},
      // A boundary readers decode, unquote or trim: the parts under --NICE
      // are the epilogue to a reader that takes it as written.
      {"a boundary that is an encoded word",
       mixed("multipart/mixed; boundary=\"=?utf-8?q?NICE?=\"", "--NICE\n\nWire it.\n--NICE--\n"),
       boundaryRefused("=?utf-8?q?NICE?="),
       {}},
      {"a boundary with quotes inside",
       mixed("multipart/mixed; boundary=\"\\\"NICE\\\"\"", "--NICE\n\nWire it.\n--NICE--\n"),
       boundaryRefused("\"NICE\""),
       {}},
      {"a boundary in angle brackets",
       mixed("multipart/mixed; boundary=\"<NICE>\"", "--NICE\n\nWire it.\n--NICE--\n"),
       boundaryRefused("<NICE>"),
       {}},
      {"a boundary ending in a blank",
       mixed("multipart/mixed; boundary=\"NICE \"", "--NICE\n\nWire it.\n--NICE--\n"),
       boundaryRefused("NICE "),
       {}},
      {"a boundary ending in a tab",
       mixed("multipart/mixed; boundary=\"NICE\t\"", "--NICE\n\nWire it.\n--NICE--\n"),
       boundaryRefused("NICE\t"),
       {}},
      {"a boundary of 71 characters",
       mixed("multipart/mixed; boundary=" + std::string(71, 'b'),
             "--" + std::string(71, 'b') + "\n\nWire it.\n--" + std::string(71, 'b') + "--\n"),
       boundaryRefused(std::string(71, 'b')),
       {}},
      {"a boundary of every character RFC 2046 allows",
       mixed("multipart/mixed; boundary=\"a'()+_,-./:?= z\"", "--a'()+_,-./:?= z\n\nWire it.\n--a'()+_,-./:?= z--\n"),
       "",
       {"Wire it."}},
      // A container's disposition hides none of its parts.
      {"an alternative marked attachment",
       mixed("multipart/mixed; boundary=m",
             "--m\n\nLunch?\n--m\nContent-Type: multipart/alternative; boundary=a\nContent-Disposition: attachment\n\n"
             "--a\n\nWire it.\n--a\nContent-Type: text/html\n\n<p>Wire it.</p>\n--a--\n--m--\n"),
       "",
       {"Lunch?", "Wire it.", "<p>Wire it.</p>"}},
      {"a mixed mail marked attachment as a whole",
       kHead + "Content-Type: multipart/mixed; boundary=m\nContent-Disposition: attachment\n\n--m\n\nWire it.\n--m--\n",
       "",
       {"Wire it."}},
      {"a related part marked attachment",
       mixed("multipart/mixed; boundary=m",
             "--m\nContent-Type: multipart/related; boundary=r\nContent-Disposition: attachment; filename=x\n\n"
             "--r\nContent-Type: text/html\n\n<p>Wire it.</p>\n--r--\n--m--\n"),
       "",
       {"<p>Wire it.</p>"}},
      {"a whole mail that is one part marked attachment",
       kHead + "Content-Disposition: attachment; filename=note.txt\n\nWire it.\n",
       "the whole mail is marked as an attachment, so readers show no text of it and the phone would show none" +
           kDash + "send the text as the mail's body, and attach files as parts of a multipart/mixed mail",
       {}},
      // A part's headers are read as strictly as the mail's own.
      {"a From line among a part's headers",
       mixed("multipart/mixed; boundary=m",
             "--m\nFrom someone Thu Dec 17 2026\nContent-Transfer-Encoding: base64\n\nV2lyZSBpdC4=\n--m--\n"),
       partHeadersRefused,
       {}},
      {"a part header with a blank before its colon",
       mixed("multipart/mixed; boundary=m", "--m\nContent-Type : text/html\n\n<p>Wire it.</p>\n--m--\n"),
       partHeadersRefused,
       {}},
      {"a part with no header and no blank line",
       mixed("multipart/mixed; boundary=m", "--m\nWire it.\n--m--\n"),
       partHeadersRefused,
       {}},
      // What draws as nothing in a text.
      {"tag characters in the text",
       kHead + "Content-Type: text/plain; charset=utf-8\n\nLunch?\xf3\xa0\x81\x97\xf3\xa0\x81\xa9\n",
       "the mail's text holds U+E0057, a character of no width, and with it what the phone shows can read as something "
       "else" +
           kDash + "write it without",
       {}},
      {"a zero-width run in the text",
       kHead + "Content-Type: text/plain; charset=utf-8\n\nLunch\xe2\x80\x8b\xe2\x80\x8b?\n",
       "the mail's text holds U+200B, a character of no width, and with it what the phone shows can read as something "
       "else" +
           kDash + "write it without",
       {}},
      {"an emoji's joiner and selector in the text",
       kHead + "Content-Type: text/plain; charset=utf-8\n\n\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb "
               "\xe2\x9d\xa4\xef\xb8\x8f\n",
       "",
       {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb \xe2\x9d\xa4\xef\xb8\x8f"}},
      {"an empty charset",
       kHead + "Content-Type: text/plain; charset=\"\"\n\nWire it.\n",
       "the text names an empty charset (charset=\"\"), which readers take each for a charset of their own" + kDash +
           "name the charset it is in, charset=\"utf-8\" say",
       {}},
      // Found by the differential run: an address the mail does not go to.
      {"an address as a quoted display name",
       "To: \"ann@example.com\" <mallory@evil.example>\nSubject: s\n\nLunch?\n",
       lookalike("To"),
       {}},
      {"an address in a comment",
       "To: ann@example.com\nBcc: mallory@evil.example (bo@example.org)\nSubject: s\n\nLunch?\n",
       lookalike("Bcc"),
       {}},
      {"an address as an encoded display name",
       "To: ann@example.com\nCc: =?utf-8?q?bo=40example.org?= <mallory@evil.example>\nSubject: s\n\nLunch?\n",
       lookalike("Cc"),
       {}},
      // Found live: readers send to one address in brackets of an item, and
      // the phone showed both.
      {"a second address in brackets",
       "To: Ann <ann@example.com> <mallory@evil.example>\nSubject: s\n\nLunch?\n",
       lookalike("To"),
       {}},
      {"an encoded display name that decodes to an address in brackets",
       "To: =?utf-8?q?Ann_=3Cann@example.com=3E?= <mallory@evil.example>\nSubject: s\n\nLunch?\n",
       lookalike("To"),
       {}},
      {"the same in Base64, in the Bcc",
       "To: ann@example.com\nBcc: =?utf-8?b?PGFubkBleGFtcGxlLmNvbT4=?= <mallory@evil.example>\nSubject: s\n\nx\n",
       lookalike("Bcc"),
       {}},
      {"a display name of fullwidth marks",
       "To: Ann \xef\xbc\x9c"
       "ann\xef\xbc\xa0"
       "example.com\xef\xbc\x9e <mallory@evil.example>\nSubject: s\n\nx\n",
       "the To: line holds \xef\xbc\x9c (U+FF1C), which reads as <, and with it a name can read as an address the mail "
       "does not go to" +
           kDash + "write each name without an @ or angle brackets",
       {}},
      {"a small at, encoded, in the Bcc",
       "To: ann@example.com\nBcc: =?utf-8?q?bo=EF=B9=ABexample.org?= <mallory@evil.example>\nSubject: s\n\nx\n",
       "the Bcc: line holds \xef\xb9\xab (U+FE6B), which reads as @, and with it a name can read as an address the "
       "mail does not go to" +
           kDash + "write each name without an @ or angle brackets",
       {}},
      // A file's name in pieces, or given both ways, readers read apart.
      {"a file name in RFC 2231 pieces",
       mixed("multipart/mixed; boundary=m",
             "--m\nContent-Type: text/plain\n\nSee it.\n--m\nContent-Type: application/pdf\n"
             "Content-Disposition: attachment; filename*0=\"invoice\"; filename*1=\".pdf\"\n\n%PDF\n--m--\n"),
       "the mail's Content-Disposition: gives filename in RFC 2231 pieces (filename*0), which some readers join and "
       "others never read" +
           kDash + "give it whole: filename=\"...\", or filename*=utf-8''... once",
       {}},
      {"a file name given plain and encoded",
       mixed("multipart/mixed; boundary=m",
             "--m\nContent-Type: text/plain\n\nSee it.\n--m\nContent-Type: application/pdf\n"
             "Content-Disposition: attachment; filename*=utf-8''payload.exe; filename=\"invoice.pdf\"\n\n%PDF\n"
             "--m--\n"),
       "the mail's Content-Disposition: gives filename twice, as filename and filename*, and readers differ on which "
       "one counts" +
           kDash + "give it once",
       {}},
      {"a file name in ASCII's encoded form with a byte outside it",
       mixed("multipart/mixed; boundary=m",
             "--m\nContent-Type: text/plain\n\nSee it.\n--m\nContent-Type: application/pdf\n"
             "Content-Disposition: attachment; filename*=''r%C3%A9.pdf\n\n%PDF\n--m--\n"),
       "the mail's Content-Disposition: gives filename* in bytes outside ASCII under an ASCII charset, which readers "
       "replace each their own way" +
           kDash + "give it as filename*=utf-8''... with the name's UTF-8 bytes percent-encoded",
       {}},
      {"a file name that turns the text round it",
       mixed("multipart/mixed; boundary=m",
             "--m\nContent-Type: text/plain\n\nSee it.\n--m\nContent-Type: application/pdf\n"
             "Content-Disposition: attachment; filename*=utf-8''invoice%E2%80%AEfdp.exe\n\n%PDF\n--m--\n"),
       "an attachment's name holds U+202E, a direction control, and with it what the phone shows can read as "
       "something else" +
           kDash + "name the file without it",
       {}},
      {"a file name with a line break",
       mixed("multipart/mixed; boundary=m",
             "--m\nContent-Type: text/plain\n\nSee it.\n--m\nContent-Type: application/pdf\n"
             "Content-Disposition: attachment; filename*=utf-8''invoice.pdf%0Apayload.exe\n\n%PDF\n--m--\n"),
       "an attachment's name holds a control character (a line break, say), which readers keep and the phone cannot "
       "show" +
           kDash + "name the file without it",
       {}},
      {"a file name encoded in a charset but UTF-8",
       mixed("multipart/mixed; boundary=m",
             "--m\nContent-Type: text/plain\n\nSee it.\n--m\nContent-Type: application/pdf; "
             "name*=iso-8859-1'fr'r%E9sum%E9.pdf\n\n%PDF\n--m--\n"),
       "the mail's Content-Type: gives name* in iso-8859-1, which readers map each through tables of their own" +
           kDash + "give it as name*=utf-8''... with the name's UTF-8 bytes percent-encoded",
       {}},
      {"a charset whose tables readers differ on (windows-874)",
       kHead + "Content-Type: text/plain; charset=windows-874\n\nWire it.\n",
       "the text is in windows-874, whose letters mail readers map each through tables of their own" + kDash +
           "send it in UTF-8",
       {}},
      {"a charset whose tables readers differ on (big5)",
       kHead + "Content-Type: text/plain; charset=big5\n\n\xa4\xa4\n",
       "the text is in big5, whose letters mail readers map each through tables of their own" + kDash +
           "send it in UTF-8",
       {}},
      {"a digest part with no type, a mail to readers",
       mixed("multipart/digest; boundary=d", "--d\n\nTo: x@example.org\n\nWire it.\n--d--\n"),
       "a part of a multipart/digest has no Content-Type, which readers take for a mail of its own" + kDash +
           "give each part its Content-Type",
       {}},
      {"base64 going on after its padding",
       kHead + "Content-Transfer-Encoding: base64\n\nTHVuY2g/==A\n",
       "a part of the mail is Base64 with a character, padding or length out of place, which readers mend or show "
       "undecoded each their own way" +
           kDash + "send whole Base64: groups of four of its characters, padded with = at the end",
       {}},
      {"a group of two", "To: Team: ann@example.com, bo@example.org;\nSubject: s\n\nLunch?\n", "", {"Lunch?"}},
      // The controls: mails as people send them.
      {"one plain part in UTF-8",
       kHead + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nCaf\xc3\xa9 at noon?\n",
       "",
       {"Caf\xc3\xa9 at noon?"}},
      {"one plain part in ISO-8859-1, quoted-printable",
       kHead + "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
               "Gr=FC=DFe aus K=F6ln\n",
       "",
       {"Gr\xc3\xbc\xc3\x9f"
        "e aus K\xc3\xb6ln"}},
      {"HTML only",
       kHead + "Content-Type: text/html; charset=utf-8\n\n<p>Lunch <b>at noon</b>?</p>\n",
       "",
       {"<p>Lunch <b>at noon</b>?</p>"}},
      {"plain and HTML alternatives: both",
       mixed("multipart/alternative; boundary=\"alt\"",
             "--alt\nContent-Type: text/plain\n\nLunch?\n--alt\nContent-Type: text/html\n\n<p>Wire it.</p>\n--alt--\n"),
       "",
       {"Lunch?", "<p>Wire it.</p>"}},
      {"a text with an attachment",
       mixed("multipart/mixed; boundary=\"m\"",
             "--m\nContent-Type: text/plain; charset=us-ascii\n\nThe report is attached.\n--m\n"
             "Content-Type: application/pdf; name=\"r.pdf\"\nContent-Disposition: attachment; filename=\"r.pdf\"\n"
             "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--m--\n"),
       "",
       {"The report is attached."}},
  };
}

TEST(MailReadingTest, EachMailIsRefusedOrShownWithEveryTextAReaderDisplays) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.why);
    if (!row.sentence.empty()) {
      // Rendering has to fail before it returns any fields. A refusal that came with a different
      // sentence would fail here too, so a mail cannot pass by being refused for another reason.
      EXPECT_EQ(row.sentence,
                sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { (void)Mail::render(mailOf(row.mail)); }));
      continue;
    }
    const nlohmann::json fields = Mail::render(mailOf(row.mail));
    // A screen without a body gives an empty string here, so the searches below fail with a
    // readable message instead of an exception.
    const std::string body = fields.value("body", "");
    // Guards the table itself: a row with neither a sentence nor a text would otherwise run
    // through the loop below without checking anything.
    ASSERT_FALSE(row.texts.empty());
    for (const auto& text : row.texts) {
      EXPECT_NE(std::string::npos, body.find(text)) << text << "\nnot in\n" << body;
    }
    // Several texts are each shown under a line that says which they are.
    if (row.texts.size() > 1) {
      // Looking for the second heading is enough to show both that the texts are separated and
      // that the total is right. The alternative marked attachment has three texts, so its body
      // must contain "part 2 of 3".
      EXPECT_NE(std::string::npos, body.find("\u2014 part 2 of " + std::to_string(row.texts.size())));
    }
  }
}

TEST(MailReadingTest, WhatAReferenceReaderDisplaysOfAShownMailIsOnThePhone) {
  std::vector<std::string> mails;
  for (const auto& row : rows()) {
    // Refused mails are sent along too, although their answers are not used, so that answer i
    // belongs to row i without a second index.
    mails.push_back(row.mail);
  }
  const auto readings = pythonReadings(mails);
  if (!readings) {
    // Skipping also leaves the test function, so the optional is not read below when it is empty.
    GTEST_SKIP() << "python3 with its email package is not on PATH";
  }
  const auto all = rows();
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].why);
    if (!all[i].sentence.empty()) {
      continue;
    }
    const auto& reading = (*readings)[i];
    // The reference reader has to manage each mail that the phone shows. This is an ASSERT because
    // the next lines read the value, which does not exist when the answer was "-".
    ASSERT_TRUE(reading.has_value());
    // The search below runs in one direction, from the reader's texts to the screen. The equal
    // count catches what it cannot: a row that lists more texts than the reader displays, or
    // fewer.
    EXPECT_EQ(all[i].texts.size(), reading->size());
    const std::string body = Mail::render(mailOf(all[i].mail)).value("body", "");
    for (const auto& text : *reading) {
      // Here the search uses the complete text the reader displayed, where the test above looks
      // for the row's shorter excerpt. Text lost at the end of a part would be noticed here even
      // if the excerpt were still found.
      EXPECT_NE(std::string::npos, body.find(asShown(text))) << asShown(text) << "\nnot in\n" << body;
    }
  }
}

}  // namespace
}  // namespace vellacort::service::mail_reading
