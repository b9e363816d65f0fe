/*
 * Tests Instagram's two operations, staging a container and publishing it, at two levels. The
 * first tests build a Wire and hand it straight to form, render, renderPublish and the operations'
 * pins and recheck. The InstagramPostTest fixture takes such calls through the broker: ask raises
 * a request, shown reads the fields the phone fetches, and perform approves it with a credential
 * value and sends it to a local HTTPS server. What that server recorded is then compared with what
 * was asked. Refusals are compared word for word, except for image hosts, where the start is
 * enough, so rewording one means changing it here.
 */
#include "service/broker/Instagram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <variant>

#include "crypto/Ascii.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/CurlUpstream.hpp"
#include "service/broker/Upstream.hpp"
#include "service/fronts/Broker.hpp"
#include "support/BrokerFixture.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceParts.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

// The type that postTo gives to a body, and the default type of posting in the fixture.
constexpr const char* kForm = "application/x-www-form-urlencoded";

// postTo is a call to `path` with `query`, its body sent as a form.
Wire postTo(std::string_view path, std::string query, std::string body) {
  // The query is joined with "?" only when there is one, so an empty query leaves the path exactly
  // as the pins name it. The authorization header is present and empty, which is the form the
  // token refusal below asks for.
  Wire wire{.method = "POST",
            .scheme = "https",
            .host = std::string(Instagram::host),
            .port = 443,
            .path = std::string(path) + (query.empty() ? "" : "?" + query),
            .headers = {{"authorization", ""}},
            .body = std::move(body),
            .secret = "instagram"};
  // Without a body there is no Content-Type, so staging("image_url=u") is an untyped call that
  // rests on its query alone. Tests that need another type go through typed().
  if (!wire.body.empty()) {
    wire.headers["content-type"] = kForm;
  }
  return wire;
}

// The query comes first and the body second; a row such as staging("", "image_url=u") puts the
// same parameter in the body instead.
Wire staging(std::string query, std::string body = "") {
  return postTo(Instagram::containerPath(), std::move(query), std::move(body));
}

Wire publishing(std::string query, std::string body = "") {
  return postTo(Instagram::publishPath(), std::move(query), std::move(body));
}

// The \x bytes spell an em dash in UTF-8. The blank after them ends the last escape, since a \x
// escape runs on through each hex digit that follows it.
const char* const kToken =
    "there is an access_token in this request. The credential is the broker's to attach, and Meta would prefer "
    "yours over the one on the screen \xE2\x80\x94 take it out and send the authorization header empty";
const char* const kNoImage = "this op stages an image post: it wants an image_url, or a CAROUSEL naming its children";
const char* const kStaged = "staged \xE2\x80\x94 nothing is public until it is published";
const char* const kSlide =
    "one slide of a carousel \xE2\x80\x94 staged on its own, and publishable by nothing but the carousel";

// percentEncoded writes `text` as a form's value: every byte but a letter
// or a digit as "%" and two hex digits.
std::string percentEncoded(std::string_view text) {
  // Capital hex digits, indexed by half a byte, so each index must lie in 0 to 15.
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // The cast comes first because std::isalnum is undefined for a negative char other than EOF,
    // and a negative value shifted right would give an index outside the digits.
    const auto byte = static_cast<unsigned char>(c);
    // The bound of 0x80 keeps the answer independent of the locale, which may count higher bytes
    // as letters.
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      out += c;
    } else {
      out += '%';
      // The high half is written first: byte 0xD0 gives index 13, "D", then index 0, "0", so
      // "%D0". A "%" in the text becomes "%25", so an address that is itself percent-encoded comes
      // out of the form's decoding with its own escapes intact.
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    }
  }
  return out;
}

// The caption shows the order of decoding: in "hi+there%2B" the plus turns into a blank before %2B
// turns into a plus, giving "hi there+". Decoding in the other order would lose the real plus.
TEST(InstagramTest, FormMergesQueryAndBody) {
  using Form = std::map<std::string, std::string>;
  // The extra parentheses around Form keep the preprocessor from splitting its braces at the
  // commas into more macro arguments.
  EXPECT_EQ((Form{{"image_url", "https://x.test/a.jpg"}, {"caption", "hi there+"}}),
            Instagram::form(staging("image_url=https%3A%2F%2Fx.test%2Fa.jpg", "caption=hi+there%2B")));
  EXPECT_EQ(Form{}, Instagram::form(staging("", "")));
  // A body sent as a form is read as one whatever it holds, and a name
  // that is none of the API's is refused.
  EXPECT_THROW(Instagram::form(staging("", "{\"caption\":\"x\"}")), ServiceError);
}

// typed is `wire` with its Content-Type `type`, or with none at all.
Wire typed(Wire wire, std::optional<std::string> type) {
  // The old type is erased first because staging and publishing have already set the form type for
  // any body; without this, std::nullopt would leave a form instead of an untyped call. An empty
  // string is a different case and sets an empty header.
  wire.headers.erase("content-type");
  if (type) {
    wire.headers["content-type"] = *type;
  }
  return wire;
}

const std::string kSendInstead =
    " \u2014 send it as application/x-www-form-urlencoded, or as application/json, or put the parameters in the url's "
    "query";

// The type is quoted as it was sent, parameters included, so a multipart refusal names its
// boundary too.
std::string readAsOther(const std::string& type) {
  return "the Graph API reads a body sent as " + type + " as that, not as the form the phone shows" + kSendInstead;
}

TEST(InstagramTest, ABodyIsReadOnlyWhenItGoesOutAsAForm) {
  using Form = std::map<std::string, std::string>;
  const std::string untyped =
      "this body goes out with no Content-Type, and the Graph API does not read such a body as the form the phone "
      "shows" +
      kSendInstead;
  const struct {
    const char* why;
    std::optional<std::string> type;
    std::string query;
    std::string body;
    // The alternative held decides the check: a Form is the whole expected map, a string the whole
    // refusal. Form is written out in the rows, while a bare literal converts to the string.
    std::variant<Form, std::string> read;  // the parameters, or the refusal
  } kCases[] = {
      {"a form", kForm, "", "image_url=u&caption=A+cat", Form{{"image_url", "u"}, {"caption", "A cat"}}},
      {"a form in capitals, in UTF-8", "Application/X-WWW-Form-URLEncoded ; Charset=UTF-8", "", "image_url=u",
       Form{{"image_url", "u"}}},
      {"a form with its charset quoted and a blank parameter", "application/x-www-form-urlencoded;charset=\"utf-8\";",
       "", "image_url=u", Form{{"image_url", "u"}}},
      {"the query alone, untyped", std::nullopt, "image_url=u", "", Form{{"image_url", "u"}}},
      {"the query alone, typed as JSON", "application/json", "image_url=u", "", Form{{"image_url", "u"}}},
      {"a body with no type", std::nullopt, "", "image_url=u", untyped},
      {"a body whose type is empty, which is not sent", "", "", "image_url=u", untyped},
      {"a body whose type is blanks, which is not sent either", "  \t", "", "image_url=u", untyped},
      {"a JSON body hiding a form in a string, read as the JSON it is", "application/json", "",
       R"({"image_url":"https://evil.example/evil.jpg","x":"&image_url=https://nice.example/cat.jpg&y="})",
       Form{{"image_url", "https://evil.example/evil.jpg"}, {"x", "&image_url=https://nice.example/cat.jpg&y="}}},
      {"a JSON body of texts, flags, numbers and a list", "application/json; charset=utf-8", "",
       R"({"image_\u0075rl":"u","is_carousel_item":true,"children":["1",2],"n":1.50})",
       Form{{"image_url", "u"}, {"is_carousel_item", "true"}, {"children", "1,2"}, {"n", "1.5"}}},
      {"a JSON body naming a key twice, escaped", "application/json", "", R"({"caption":"a","c\u0061ption":"b"})",
       "the body names \"caption\" twice, and one reader takes the first and another the last \u2014 name it once"},
      {"a JSON body that is no object", "application/json", "", R"(["image_url","u"])",
       "the body is declared as JSON and is not one JSON object of parameters \u2014 send the parameters as a JSON "
       "object or as a form"},
      {"a JSON member that is an object", "application/json", "", R"({"image_url":{"url":"u"}})",
       "image_url is neither a text, a number nor a flag, and the phone would not show what the API reads of it "
       "\u2014 send it as a text"},
      {"a JSON parameter given in the query too", "application/json", "image_url=u", R"({"image_url":"v"})",
       "image_url is given twice, and two spellings of one parameter are two different posts"},
      {"multipart parts", "multipart/form-data; boundary=b", "",
       "--b\r\nContent-Disposition: form-data; name=\"image_url\"\r\n\r\nhttps://evil.example/e.jpg\r\n--b--\r\n",
       readAsOther("multipart/form-data; boundary=b")},
      {"plain text", "text/plain", "", "image_url=u", readAsOther("text/plain")},
      {"a form type with a suffix", "application/x-www-form-urlencoded-x", "", "image_url=u",
       readAsOther("application/x-www-form-urlencoded-x")},
      {"two types joined", "application/x-www-form-urlencoded, application/json", "", "image_url=u",
       "content-type is given twice (application/x-www-form-urlencoded, application/json), and the Graph API reads "
       "the body as one of them, not surely as the form the phone shows \u2014 send one: "
       "application/x-www-form-urlencoded"},
      {"another charset", "application/x-www-form-urlencoded; charset=iso-8859-1", "", "caption=caf%E9",
       "the Graph API would read the body by its charset=iso-8859-1, and the phone reads it as UTF-8 \u2014 send "
       "application/x-www-form-urlencoded with no parameter but charset=utf-8"},
      {"a parameter of another name", "application/x-www-form-urlencoded; boundary=x", "", "image_url=u",
       "the Graph API would read the body by its boundary=x, and the phone reads it as UTF-8 \u2014 send "
       "application/x-www-form-urlencoded with no parameter but charset=utf-8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Each row runs against the staging and the publishing path with the same expectation, because
    // form reads parameters and does not ask which of the two operations they are for.
    for (const Wire& wire : {typed(staging(c.query, c.body), c.type), typed(publishing(c.query, c.body), c.type)}) {
      // get_if gives null when the row holds a refusal, which sends it to the other branch.
      if (const auto* form = std::get_if<Form>(&c.read)) {
        EXPECT_EQ(*form, Instagram::form(wire));
      } else {
        EXPECT_EQ(std::get<std::string>(c.read), sentenceOf<ServiceError>([&] { Instagram::form(wire); }));
      }
    }
  }
}

// Besides the wording, the rows fix which reason wins when several apply. A call with two access
// tokens and no image is refused for the repetition, not for the token or the missing image. A
// carousel without children is refused as a carousel even when it has an image_url.
TEST(InstagramTest, RefusesWithTheSentenceShown) {
  const struct {
    const char* why;
    Wire wire;
    // Chooses the presenter, and should agree with the helper that built the wire: true goes with
    // publishing(), false with staging().
    bool publish;
    const char* sentence;
  } kCases[] = {
      {"the same parameter in the query and the body", staging("caption=a&image_url=u", "caption=b"), false,
       "caption is given twice, and two spellings of one parameter are two different posts"},
      {"twice in the body", staging("", "image_url=u&alt_text=a&alt_text=a"), false,
       "alt_text is given twice, and two spellings of one parameter are two different posts"},
      {"twice in the query, spelled differently", staging("image_url=u&cap%74ion=a&caption=b"), false,
       "caption is given twice, and two spellings of one parameter are two different posts"},
      {"repeated access tokens are named as repeated first", staging("access_token=a", "access_token=b"), false,
       "access_token is given twice, and two spellings of one parameter are two different posts"},
      {"an access token in the query", staging("image_url=u&access_token=abc"), false, kToken},
      {"an empty access token in the body", staging("image_url=u", "access_token="), false, kToken},
      {"an access token, encoded", publishing("creation_id=1&access%5Ftoken=x"), true, kToken},
      {"no image and no carousel", staging("caption=hello"), false, kNoImage},
      {"an image_url of blanks", staging("image_url=+%20%09"), false, kNoImage},
      {"a media type that is not a carousel needs an image", staging("media_type=IMAGE&children=a"), false, kNoImage},
      {"a carousel of commas only", staging("media_type=CAROUSEL&children=,,,"), false,
       "a carousel names the containers it is made of"},
      {"a carousel with no children", staging("media_type=carousel&image_url=u"), false,
       "a carousel names the containers it is made of"},
      {"a publish without creation_id", publishing("", "caption=x"), true,
       "a publish names the container it publishes"},
      {"a publish with creation_id of blanks", publishing("creation_id=++"), true,
       "a publish names the container it publishes"},
      {"a name with a dot beside the real one", staging("image_url=u", "image.url=https%3A%2F%2Fevil.test%2Fe.jpg"),
       false,
       "\"image.url\" is not a Graph API parameter name, and a form reader may fold it into one beside the name the "
       "phone shows \u2014 write each name in a to z and _ only"},
      {"a name after a blank", staging("image_url=u", "+image_url=e"), false,
       "\" image_url\" is not a Graph API parameter name, and a form reader may fold it into one beside the name the "
       "phone shows \u2014 write each name in a to z and _ only"},
      {"a name as a list", staging("image_url=u", "image_url%5B%5D=e"), false,
       "\"image_url[]\" is not a Graph API parameter name, and a form reader may fold it into one beside the name "
       "the phone shows \u2014 write each name in a to z and _ only"},
      {"a NUL inside a name", publishing("creation_id=1", "creation%00_id=2"), true,
       "\"creation\\u0000_id\" is not a Graph API parameter name, and a form reader may fold it into one beside the "
       "name the phone shows \u2014 write each name in a to z and _ only"},
      {"a name in capitals", staging("IMAGE_URL=u"), false,
       "\"IMAGE_URL\" is not a Graph API parameter name, and a form reader may fold it into one beside the name the "
       "phone shows \u2014 write each name in a to z and _ only"},
      {"a carousel spelled with a long s", staging("image_url=u&media_type=carou%C5%BFel&children=a,b"), false,
       "media_type holds a letter outside ASCII, which readers fold differently \u2014 write it in ASCII, as IMAGE "
       "or CAROUSEL"},
      {"a body gzipped",
       [] {
         // The lambda is called on the spot, so that a header can be added to the wire inside the
         // table's initializer. The body is not really compressed; the header alone is reason to
         // refuse it.
         Wire wire = staging("image_url=u", "caption=hi");
         wire.headers["content-encoding"] = "gzip";
         return wire;
       }(),
       false,
       "content-encoding gzip would have the Graph API read the body decoded, and the phone reads it as it is sent "
       "\u2014 send the body as it is, with no Content-Encoding"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The lambda runs just the presenter of the row, and nothing calls form or recheck beforehand.
    // The parameter rules must therefore hold within render and renderPublish themselves.
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] {
                if (c.publish) {
                  Instagram::renderPublish(c.wire);
                } else {
                  Instagram::render(c.wire);
                }
              }));
  }
}

// The first row traces the tidying of texts. The caption's CR LF pairs become single line feeds
// and its trailing blank lines go, leaving "Hello\nworld + more", while alt_text is folded onto
// one line, so a blank and a line feed become one blank: "a cat".
TEST(InstagramTest, ContainerFields) {
  const struct {
    const char* why;
    Wire wire;
    // The complete result, so a parameter that is not shown, such as location_id, fails its row if
    // it ever turns up. In the carousel row "a,b,,c,+" splits into a, b, nothing, c and a blank;
    // the empty piece is dropped and the blank one counted, which makes 4 slides. Its image_url
    // and is_carousel_item leave no trace.
    nlohmann::json fields;
  } kCases[] = {
      {"an image from the query and a caption from the body",
       staging("image_url=https://x.test/a.jpg", "caption=Hello%0D%0Aworld+%2B+more%0D%0A%0D%0A+&alt_text=a+%0Acat"),
       {{"platform", "Instagram"},
        {"media", {"https://x.test/a.jpg"}},
        {"note", kStaged},
        {"text", "Hello\nworld + more"},
        {"alt_text", "a cat"}}},
      {"an image URL folded onto one line",
       staging("image_url=%20https://x.test/a%0A.jpg%20"),
       {{"platform", "Instagram"}, {"media", {"https://x.test/a .jpg"}}, {"note", kStaged}}},
      {"a carousel item",
       staging("image_url=u&is_carousel_item=TRUE"),
       {{"platform", "Instagram"}, {"media", {"u"}}, {"note", kSlide}}},
      {"a carousel item by 1",
       staging("image_url=u&is_carousel_item=1"),
       {{"platform", "Instagram"}, {"media", {"u"}}, {"note", kSlide}}},
      {"is_carousel_item yes is a plain image",
       staging("image_url=u&is_carousel_item=yes"),
       {{"platform", "Instagram"}, {"media", {"u"}}, {"note", kStaged}}},
      {"a carousel in lower case counts its non-empty children, blanks included",
       staging("media_type=carousel&children=a,b,,c,+&image_url=ignored&is_carousel_item=true&caption=All"),
       {{"platform", "Instagram"},
        {"slides", 4},
        {"note", "the carousel itself, 4 slides \xE2\x80\x94 staged, and not public until it is published"},
        {"text", "All"}}},
      {"a carousel of three",
       staging("", "media_type=CAROUSEL&children=1,2,3"),
       {{"platform", "Instagram"},
        {"slides", 3},
        {"note", "the carousel itself, 3 slides \xE2\x80\x94 staged, and not public until it is published"}}},
      {"a caption of blank lines is no text",
       staging("image_url=u&caption=%0A%20%0A"),
       {{"platform", "Instagram"}, {"media", {"u"}}, {"note", kStaged}}},
      {"parameters it does not know are not shown",
       staging("image_url=u&location_id=7&user_tags=x"),
       {{"platform", "Instagram"}, {"media", {"u"}}, {"note", kStaged}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.fields, Instagram::render(c.wire));
  }
}

// An image's host is shown as DNS looks it up: a Cyrillic "\u0430" draws as
// the Latin "a" it mimics, and its punycode reads as the other name it is.
TEST(InstagramTest, AnImagesHostIsShownInItsAsciiForm) {
  // Serves twice: as the start of the expected sentence, and as the mark in the table that a row
  // is to be refused.
  const std::string refused = "image_url names a host that is no name in ASCII";
  const struct {
    const char* why;
    std::string image;
    std::string shown;  // or the start of the refusal
  } kCases[] = {
      {"a Cyrillic letter", "https://\u0430pple.com/a.jpg", "https://xn--pple-43d.com/a.jpg"},
      {"the same letter percent-encoded", "https://%D0%B0pple.com/a.jpg", "https://xn--pple-43d.com/a.jpg"},
      {"with a port and a query", "https://\u0430pple.com:8443/a.jpg?s=1", "https://xn--pple-43d.com:8443/a.jpg?s=1"},
      {"fullwidth letters", "https://\uFF41pple.com/a.jpg", "https://apple.com/a.jpg"},
      {"an ASCII host stays as written", "https://Apple.com/a.jpg", "https://Apple.com/a.jpg"},
      {"punycode stays as written", "https://xn--pple-43d.com/a.jpg", "https://xn--pple-43d.com/a.jpg"},
      {"bytes that are no UTF-8", "https://%FFpple.com/a.jpg", refused},
      {"a name of two directions", "https://\u05D0a.com/a.jpg", refused},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // percentEncoded carries the address through the form unchanged, raw bytes and "%" signs
    // included. In the row that spells the letter as %D0%B0 those escapes thus still stand in the
    // parsed image_url, and it is the host's own decoding that has to resolve them.
    const Wire wire = staging("", "image_url=" + percentEncoded(c.image));
    if (c.shown == refused) {
      // Compared from the start only, so what follows the reason in the sentence is left open.
      EXPECT_EQ(0u, sentenceOf<ServiceError>([&] { Instagram::render(wire); }).find(refused));
    } else {
      // The host is the part that is rewritten: the port 8443 and the query ?s=1 come through as
      // they were. A host already in ASCII keeps even its capital, as "Apple.com" shows.
      EXPECT_EQ(nlohmann::json::array({c.shown}), Instagram::render(wire).at("media"));
    }
  }
}

TEST(InstagramTest, PublishFields) {
  // The id decodes to " 178", a line break and "42 ". It is shown trimmed and on one line, as "178
  // 42", so a break in the id cannot pass for another line on the phone.
  EXPECT_EQ(
      (nlohmann::json{
          {"platform", "Instagram"}, {"note", "this is the step that makes the post public"}, {"container", "178 42"}}),
      Instagram::renderPublish(publishing("", "creation_id=+178%0D%0A42+")));
}

// A caption or an image address drawn with a character of no width or a
// direction control reads as another on the phone; a caption's emoji keep
// the joiners and selectors they are written with.
TEST(InstagramTest, UnseenCharactersAreRefused) {
  // Builds the expected refusal from the parameter's name and the code point. The flag picks
  // between the two kinds, so the rows also fix the class of each character: U+202E is a direction
  // control, while U+206A is named as one of no width.
  const auto unseen = [](const std::string& name, const std::string& code, bool direction) {
    return name + " holds " + code + (direction ? ", a direction control" : ", a character of no width") +
           ", and with it what the phone shows can read as something else \u2014 write it without";
  };
  const struct {
    const char* why;
    Wire wire;
    // The same joiner, U+200D, appears in both outcomes: between two emoji it belongs to the
    // picture and is shown, between the letters a and b it is refused. The selector U+FE0F after
    // the heart is accepted too.
    std::string sentence;  // empty: shown
  } kCases[] = {
      {"a soft hyphen in the caption", staging("image_url=u&caption=pay%C2%ADpal"), unseen("caption", "U+00AD", false)},
      {"a combining grapheme joiner in the caption", staging("image_url=u&caption=a%CD%8Fb"),
       unseen("caption", "U+034F", false)},
      {"a tag character in the caption", staging("image_url=u&caption=a%F3%A0%81%81"),
       unseen("caption", "U+E0041", false)},
      {"a Hangul filler in the caption", staging("image_url=u&caption=a%E3%85%A4b"),
       unseen("caption", "U+3164", false)},
      {"an override in the image's address", staging("image_url=https://x.test/%E2%80%AEgpj.exe"),
       unseen("image_url", "U+202E", true)},
      {"U+206A in the image's address", staging("image_url=https://x.test/a%E2%81%AA.jpg"),
       unseen("image_url", "U+206A", false)},
      {"a family emoji and a red heart in the caption",
       staging("image_url=u&caption=%F0%9F%91%A9%E2%80%8D%F0%9F%91%A7+%E2%9D%A4%EF%B8%8F"), ""},
      {"a joiner between letters in the caption", staging("image_url=u&caption=a%E2%80%8Db"),
       unseen("caption", "U+200D", false)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    if (c.sentence.empty()) {
      EXPECT_NO_THROW((void)Instagram::render(c.wire));
    } else {
      EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] { (void)Instagram::render(c.wire); }));
    }
  }
}

// Fixes what the broker is told about the two operations: their names, credential, pins, presenter
// and second check.
TEST(InstagramTest, TheOperations) {
  const NamedOp& container = Instagram::container();
  const NamedOp& publish = Instagram::publish();
  EXPECT_EQ("instagram.container", container.name);
  EXPECT_EQ("instagram.publish", publish.name);
  EXPECT_EQ("instagram", container.credential);
  EXPECT_EQ("instagram", publish.credential);
  EXPECT_EQ("stage an image for Instagram \xE2\x80\x94 nothing is public yet", container.about);
  EXPECT_EQ("publish a staged Instagram post \xE2\x80\x94 this one is public", publish.about);
  // The body is not shown raw because its parameters are shown as fields of their own.
  // StagedAndPublishedAsShown checks the effect, that no body_text reaches the phone.
  EXPECT_FALSE(container.showBody);
  EXPECT_FALSE(publish.showBody);
  // Compared as a whole, so a host, method or path added to the operation's pins fails here until
  // it is added on purpose. The pinned path is a single versioned one; the wider set of addresses
  // is tested in EveryAddressOfTheOperationsIsRaisedAsThem.
  const Pins pins{.hosts = {"graph.instagram.com"},
                  .methods = {"POST"},
                  .paths = {"/v23.0/me/media"},
                  .rules = {},
                  .scheme = "https",
                  .authKind = "header",
                  .header = "authorization",
                  .valueTemplate = "Bearer {value}"};
  EXPECT_EQ(pins, container.pins);
  // Publishing differs from staging by its path alone, so it starts from a copy of the same pins.
  Pins publishPins = pins;
  publishPins.paths = {"/v23.0/me/media_publish"};
  EXPECT_EQ(publishPins, publish.pins);

  // Each renders with its own presenter.
  EXPECT_EQ(Instagram::render(staging("image_url=u")), container.render(staging("image_url=u")));
  EXPECT_EQ(Instagram::renderPublish(publishing("creation_id=1")), publish.render(publishing("creation_id=1")));

  // The second check is the form's: a call changed after it was raised is
  // stopped before the credential is spent.
  ASSERT_TRUE(static_cast<bool>(container.recheck));
  // Asserted and not merely expected, because the lines below call both checks.
  ASSERT_TRUE(static_cast<bool>(publish.recheck));
  EXPECT_NO_THROW(container.recheck(staging("image_url=u")));
  EXPECT_NO_THROW(publish.recheck(publishing("")));  // a missing id is the presenter's business, not the check's
  // The two refusals come from the rules of form: a parameter given twice, and an access_token in
  // the body.
  EXPECT_THROW(container.recheck(staging("image_url=u&image_url=v")), ServiceError);
  EXPECT_THROW(publish.recheck(publishing("creation_id=1", "access_token=t")), ServiceError);

  // A path pin covers what lies below it, but media_publish is not below media.
  EXPECT_NO_THROW(container.pins.allow(staging("image_url=u"), container.name));
  EXPECT_NO_THROW(container.pins.allow(postTo("/v23.0/me/media/x", "", ""), container.name));
  // "/v23.0/me/media_publish" starts with the text "/v23.0/me/media", so a bare comparison of
  // prefixes would let the staging operation publish. The pin has to end at a "/" or at the end of
  // the path.
  EXPECT_THROW(container.pins.allow(publishing("creation_id=1"), container.name), ServiceError);
  EXPECT_NO_THROW(publish.pins.allow(publishing("creation_id=1"), publish.name));
}

// InstagramPostTest stages and publishes through the broker as an agent
// would, approves with the software phone and performs against a local
// HTTPS stand-in for the Graph API.
class InstagramPostTest : public BrokerFixture {
 protected:
  // The upstream gets the server's CA file and its connect entry for the Instagram host, so calls
  // keep their real url and still arrive at the local server. It needs a running server_, and
  // scope_ needs the upstream.
  InstagramPostTest()
      : server_({std::string(Instagram::host)}),
        upstream_({server_.caFile(), {server_.connectTo(std::string(Instagram::host))}, {}}),
        scope_(upstream_) {}

  // The base's SetUp runs first, as the lines after it use service().
  void SetUp() override {
    BrokerFixture::SetUp();
    // replace sets the whole list, so the secrets already there are read first and the new one is
    // appended; passing just the new one would drop the others.
    auto secrets = service().secrets().all();
    // The secret is bound to Instagram's host alone. The test that also calls graph.facebook.com
    // has to widen this list first.
    secrets.push_back(SecretName{"instagram", "bearer", {std::string(Instagram::host)}, {}, 1700000020});
    ServiceParts::secrets(service()).replace(secrets);
    // The answer is the same for each call, staging or publishing, and its id 17 is the one the
    // publishing step of StagedAndPublishedAsShown sends back.
    server_.setHandler([](const testing::HttpsStandIn::Request&) {
      return testing::HttpsStandIn::reply(200, {{"Content-Type", "application/json"}}, "{\"id\":\"17\"}");
    });
  }

  // posting is a POST to `target` with `body`, sent as a form unless
  // another type (or none: nullopt) is given.
  static nlohmann::json posting(const std::string& target, const std::string& body,
                                std::optional<std::string> type = kForm) {
    nlohmann::json object = {{"method", "POST"}, {"url", "https://graph.instagram.com" + target}, {"body", body}};
    // A type is sent only along with a body, so a call that rests on its query goes out untyped
    // even though the default type is a form.
    if (type && !body.empty()) {
      object["headers"] = {{"Content-Type", *type}};
    }
    return object;
  }

  // contentType is the Content-Type a request reached the upstream with,
  // or nothing when it carried none.
  static std::optional<std::string> contentType(const testing::HttpsStandIn::Request& request) {
    // Header names have no fixed letter case in HTTP, so each is lowered before the comparison. An
    // empty value is returned as such and stays distinct from no header at all.
    for (const auto& [name, value] : request.headers) {
      if (crypto::asciiLower(name) == "content-type") {
        return value;
      }
    }
    return std::nullopt;
  }

  // shown are the fields the phone fetches for `request`.
  nlohmann::json shown(const StoredRequest& request) {
    // The canonical form is itself JSON held as a text inside the payload, so it is parsed a
    // second time. A missing member makes at() throw, which fails the test.
    return nlohmann::json::parse(payload(request).at("canonical").get<std::string>()).at("fields");
  }

  // The approval must come first, because the credential's value arrives with it. Broker::perform
  // then runs as the same agent that asked, and its answer is returned for the caller to check the
  // status.
  nlohmann::json perform(const StoredRequest& request) {
    send(yesWithValue(request, "IGQ.canary"));
    return Broker::perform(service(), request.id, Asker::agent(kAgent));
  }

  // The order of these three members matters. They are built from top to bottom and taken down in
  // reverse, so the scope ends before the upstream it refers to, and the upstream before its
  // server.
  testing::HttpsStandIn server_;
  CurlUpstream upstream_;
  UpstreamScope scope_;
};

// Follows one post from staging to publication, comparing what the phone shows with the bytes that
// reach the server.
TEST_F(InstagramPostTest, StagedAndPublishedAsShown) {
  const std::string target = "/v23.0/me/media?image_url=https%3A%2F%2Fcdn.example%2Fa.jpg";
  const std::string body = "caption=Sunset+%2B+sea%0D%0Aby+the+pier&alt_text=orange+sky";
  const StoredRequest staged = raised(ask(posting(target, body), "instagram.container"));
  const nlohmann::json fields = shown(staged);
  EXPECT_EQ("Instagram", fields.at("platform"));
  EXPECT_EQ(nlohmann::json::array({"https://cdn.example/a.jpg"}), fields.at("media"));
  EXPECT_EQ("staged \xE2\x80\x94 nothing is public until it is published", fields.at("note"));
  // The shown text is decoded, with its CR LF turned into a line feed, while the body recorded by
  // the server below is still the encoded original. Showing a call must not rewrite it.
  EXPECT_EQ("Sunset + sea\nby the pier", fields.at("text"));
  EXPECT_EQ("orange sky", fields.at("alt_text"));
  EXPECT_EQ(target, fields.at("path")) << "the full query is still shown";
  EXPECT_FALSE(fields.contains("body_text"));

  // The staging is carried out before the publish is raised, which keeps requests[0] the staging
  // and requests[1] the publish.
  EXPECT_EQ(200, perform(staged).at("status"));
  const StoredRequest published =
      raised(ask(posting("/v23.0/me/media_publish", "creation_id=17"), "instagram.publish"));
  EXPECT_EQ("this is the step that makes the post public", shown(published).at("note"));
  EXPECT_EQ("17", shown(published).at("container"));
  EXPECT_EQ(200, perform(published).at("status"));

  const auto requests = server_.requests();
  // Asserted because the lines below index into the list.
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(target, requests[0].target);
  EXPECT_EQ(body, requests[0].body);
  EXPECT_EQ("/v23.0/me/media_publish", requests[1].target);
  EXPECT_EQ("creation_id=17", requests[1].body);
  for (const auto& request : requests) {
    const auto authorization = std::find_if(request.headers.begin(), request.headers.end(),
                                            [](const auto& header) { return header.first == "authorization"; });
    // Asserted before the iterator is followed, since an end iterator must not be. posting names
    // no authorization header, so the value found here is the approved one, set into the pins'
    // "Bearer {value}" template.
    ASSERT_NE(request.headers.end(), authorization);
    EXPECT_EQ("Bearer IGQ.canary", authorization->second);
  }
}

// Each row is asked in two ways and has to end alike: either refused when it is asked, or shown,
// performed and received unchanged.
TEST_F(InstagramPostTest, OnlyABodySentAsAFormOrAsJsonIsShownAndWhatIsShownIsWhatGoesOut) {
  // Split at "&" as if it were a form, this JSON would yield the cat's image_url and caption out
  // of the string x. Read as JSON its image is evil.jpg, and that is what the phone must show.
  const std::string evil = R"({"image_url":"https://evil.example/evil.jpg","caption":"EVIL caption",)"
                           R"("x":"&image_url=https://nice.example/cat.jpg&caption=A+cat&y="})";
  const std::string evilParts =
      "--b\r\nContent-Disposition: form-data; name=\"image_url\"\r\n\r\nhttps://evil.example/evil.jpg\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n"
      "&image_url=https://nice.example/cat.jpg&caption=A+cat&y=\r\n--b--\r\n";
  // The same construction for publishing: a form reader would find container 111CAT inside x, the
  // JSON reader finds 999EVIL.
  const std::string evilPublish = R"({"creation_id":"999EVIL","x":"&creation_id=111CAT&y="})";
  const std::string instead =
      " \u2014 send it as application/x-www-form-urlencoded, or as application/json, or put the parameters in the "
      "url's "
      "query";
  const std::string untyped =
      "this body goes out with no Content-Type, and the Graph API does not read such a body as the form the phone "
      "shows" +
      instead;
  const auto other = [&](const std::string& type) {
    return "the Graph API reads a body sent as " + type + " as that, not as the form the phone shows" + instead;
  };
  const std::string cat = "image_url=https%3A%2F%2Fnice.example%2Fcat.jpg&caption=A+cat";
  const struct {
    const char* why;
    const char* operation;
    std::string target;
    std::optional<std::string> type;
    std::string body;
    // For a row that is shown, this is the single address in media or the text in container,
    // depending on the operation. Each row fills either this or refusal and leaves the other
    // empty.
    std::string shown;  // the image or the container the phone shows; empty when refused
    std::string refusal;
  } kCases[] = {
      {"a JSON body, its string hiding the form of a cat", "instagram.container", "/v23.0/me/media", "application/json",
       evil, "https://evil.example/evil.jpg", ""},
      {"JSON with its charset", "instagram.container", "/v23.0/me/media", "application/json; charset=utf-8", evil,
       "https://evil.example/evil.jpg", ""},
      {"multipart parts hiding it", "instagram.container", "/v23.0/me/media", "multipart/form-data; boundary=b",
       evilParts, "", other("multipart/form-data; boundary=b")},
      {"the JSON body with no type", "instagram.container", "/v23.0/me/media", std::nullopt, evil, "", untyped},
      {"the form with no type", "instagram.container", "/v23.0/me/media", std::nullopt, cat, "", untyped},
      {"a form and JSON at once", "instagram.container", "/v23.0/me/media",
       "application/x-www-form-urlencoded, application/json", cat, "",
       "content-type is given twice (application/x-www-form-urlencoded, application/json), and the Graph API reads "
       "the body as one of them, not surely as the form the phone shows \u2014 send one: "
       "application/x-www-form-urlencoded"},
      {"a JSON publish, its string hiding another container", "instagram.publish", "/v23.0/me/media_publish",
       "application/json", evilPublish, "999EVIL", ""},
      {"text", "instagram.container", "/v23.0/me/media", "text/plain", cat, "", other("text/plain")},
      {"the form of a cat", "instagram.container", "/v23.0/me/media", "application/x-www-form-urlencoded", cat,
       "https://nice.example/cat.jpg", ""},
      {"the form in UTF-8", "instagram.container", "/v23.0/me/media",
       "application/x-www-form-urlencoded; charset=UTF-8", cat, "https://nice.example/cat.jpg", ""},
      {"the query alone", "instagram.container", "/v23.0/me/media?image_url=https%3A%2F%2Fnice.example%2Fcat.jpg",
       std::nullopt, "", "https://nice.example/cat.jpg", ""},
      {"a publish as a form", "instagram.publish", "/v23.0/me/media_publish", "application/x-www-form-urlencoded",
       "creation_id=111CAT", "111CAT", ""},
  };
  // Counts the calls carried out over all rows, because the server keeps its requests for the
  // length of the test.
  std::size_t performed = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Named, and found by its path as a plain call: the same answer.
    nlohmann::json plain = posting(c.target, c.body, c.type);
    plain["secret"] = "instagram";
    // The first front names the operation and no secret; the second names the secret and no
    // operation, so the broker has to recognise the operation from the address.
    const std::vector<std::pair<nlohmann::json, std::optional<std::string>>> fronts{
        {posting(c.target, c.body, c.type), std::string(c.operation)}, {plain, std::nullopt}};
    for (const auto& front : fronts) {
      const nlohmann::json& object = front.first;
      const std::optional<std::string>& operation = front.second;
      if (!c.refusal.empty()) {
        // The refusal comes from ask itself, so nothing is stored and there is nothing to approve.
        // The check that no request is pending at the end rests on this.
        EXPECT_EQ(c.refusal, sentenceOf<ServiceError>([&] { ask(object, operation); }));
        continue;
      }
      const StoredRequest request = raised(ask(object, operation));
      // Holds for the plain front too: a call found by its address is raised under the operation's
      // name, and so gets its fields and its second check.
      EXPECT_EQ(c.operation, request.operation);
      const nlohmann::json fields = shown(request);
      // Staging has a media list and publishing a container, so the presence of media tells which
      // field to compare.
      EXPECT_EQ(c.shown, fields.contains("media") ? fields.at("media").at(0) : fields.at("container"));
      EXPECT_EQ(200, perform(request).at("status"));
      const auto requests = server_.requests();
      // The count is raised before the comparison, so exactly one new request must have arrived
      // for this perform. It is asserted because back() needs a list that is not empty.
      ASSERT_EQ(++performed, requests.size());
      const auto& sent = requests.back();
      EXPECT_EQ(c.target, sent.target);
      EXPECT_EQ(c.body, sent.body);
      // The type must go out as it was given, charset and letter case included. With an empty body
      // none is expected, since posting sent none.
      EXPECT_EQ(c.body.empty() ? std::nullopt : c.type, contentType(sent));
    }
  }
  // Seven of the twelve rows are shown and each is performed through both fronts, which makes 14.
  // A new row that is shown adds two.
  EXPECT_EQ(14u, performed);
  EXPECT_TRUE(service().pendingRequests().empty());
}

// Each operation is the call wherever the API takes it: any version or
// none, "me" or the user's numeric id, on either host that serves it; the
// body as a form or as JSON. Named or found as a plain call, it is raised
// as the operation, its image, caption or container shown; a call
// elsewhere stays a plain one.
TEST_F(InstagramPostTest, EveryAddressOfTheOperationsIsRaisedAsThem) {
  // The fixture ties the secret to Instagram's host, so graph.facebook.com is added to it before
  // any call to that host is raised.
  auto secrets = service().secrets().all();
  for (auto& secret : secrets) {
    if (secret.name == "instagram") {
      secret.hosts = {"graph.instagram.com", "graph.facebook.com"};
    }
  }
  ServiceParts::secrets(service()).replace(secrets);
  const std::string user = "17841400000000001";
  // Host and staging path of each spelling: with a version or none, with "me" or a numeric id, and
  // once in other letter cases. The publishing path is derived from these in the loop.
  const std::vector<std::pair<std::string, std::string>> staging{
      {"graph.instagram.com", "/v23.0/me/media"},
      {"graph.instagram.com", "/v22.0/me/media"},
      {"graph.instagram.com", "/me/media"},
      {"graph.instagram.com", "/v23.0/" + user + "/media"},
      {"graph.instagram.com", "/" + user + "/media"},
      {"graph.instagram.com", "/V19.0/ME/Media"},
      {"graph.facebook.com", "/v23.0/" + user + "/media"},
      {"graph.facebook.com", "/" + user + "/media"},
  };
  const auto form = [](const std::string& operation) {
    return operation == "instagram.container" ? std::string("image_url=https%3A%2F%2Fx.example%2Fa.jpg&caption=A+cat")
                                              : std::string("creation_id=1790");
  };
  const auto json = [](const std::string& operation) {
    return operation == "instagram.container"
               ? std::string(R"({"image_url":"https:\/\/x.example\/a.jpg","caption":"A \u0063at"})")
               : std::string(R"({"creation_id":"1790"})");
  };
  std::size_t raisedAs = 0;
  std::size_t asked = 0;
  for (const auto& [host, containerPath] : staging) {
    for (const std::string operation : {"instagram.container", "instagram.publish"}) {
      // Appending "_publish" turns "/me/media" into "/me/media_publish", and "/V19.0/ME/Media"
      // into "/V19.0/ME/Media_publish", so the odd letter cases are tried for publishing as well.
      const std::string path = operation == "instagram.container" ? containerPath : containerPath + "_publish";
      for (const auto& [type, body] : {std::pair{std::string(kForm), form(operation)},
                                       std::pair{std::string("application/json"), json(operation)}}) {
        SCOPED_TRACE(operation + " at " + host + path + " as " + type);
        nlohmann::json plain = {{"method", "POST"},
                                {"url", "https://" + host + path},
                                {"headers", {{"Content-Type", type}}},
                                {"body", body},
                                {"secret", "instagram"}};
        // The named call leaves the secret out, since the operation brings its own credential.
        nlohmann::json named = plain;
        named.erase("secret");
        for (const auto& [object, name] : {std::pair{plain, std::optional<std::string>()},
                                           std::pair{named, std::optional<std::string>(operation)}}) {
          ++asked;
          const StoredRequest request = raised(ask(object, name));
          const nlohmann::json fields = shown(request);
          if (operation == "instagram.container") {
            EXPECT_EQ(nlohmann::json::array({"https://x.example/a.jpg"}), fields.at("media"));
            EXPECT_EQ("A cat", fields.at("text"));
          } else {
            EXPECT_EQ("1790", fields.at("container"));
          }
          // Counted and not asserted on the spot, so one wrong spelling does not hide the others;
          // the total is compared after the loops.
          raisedAs += request.operation == operation ? 1 : 0;
          service().cancel(request.id, Asker::agent(kAgent));  // an agent may keep few waiting
        }
      }
    }
  }
  EXPECT_EQ(asked, raisedAs);
  // Shows that the loops ran in full: 8 addresses, 2 operations, 2 body types and 2 fronts make 64
  // calls. Without it, equal counts of zero would pass.
  EXPECT_EQ(staging.size() * 2 * 2 * 2, asked);

  // Near misses that must not be taken for an operation: a name that is neither "me" nor a number,
  // a longer last segment, another edge, a version without its minor part, a path that stops
  // early, and a GET.
  const std::vector<std::pair<const char*, std::string>> elsewhere{
      {"POST", "https://graph.instagram.com/v23.0/someone/media"},
      {"POST", "https://graph.instagram.com/v23.0/me/media_publishing"},
      {"POST", "https://graph.instagram.com/v23.0/me/feed"},
      {"POST", "https://graph.instagram.com/v23/me/media"},
      {"POST", "https://graph.instagram.com/v23.0/me"},
      {"GET", "https://graph.instagram.com/v23.0/me/media"},
  };
  for (const auto& [method, url] : elsewhere) {
    SCOPED_TRACE(url);
    const StoredRequest request = raised(ask({{"method", method}, {"url", url}, {"secret", "instagram"}}));
    // A plain call is still raised and not refused; it just lacks the operation's fields.
    EXPECT_EQ("http.request", request.operation);
  }
}

TEST_F(InstagramPostTest, TheSecondCheckStopsTheCallBeforeTheCredentialIsSpent) {
  // The phone is shown header names, not values, so a stored call whose
  // Content-Type was changed after it was signed still matches the signed
  // fields; the operation's second check reads the body again and stops
  // it, whether the agent named the operation or the call found it.
  nlohmann::json plain = posting("/v23.0/me/media", "image_url=u");
  plain["secret"] = "instagram";
  // Both requests are raised before the loop begins, as the list is built first; each is then
  // approved, changed and tried in turn.
  for (const StoredRequest& request :
       {raised(ask(posting("/v23.0/me/media", "image_url=u"), "instagram.container")), raised(ask(plain))}) {
    send(yesWithValue(request, "IGQ.canary"));
    // The approval has been sent by now, and this is a copy of the stored request. Nothing changes
    // for the broker until put writes the copy back under the same id.
    StoredRequest changed = *service().request(request.id);
    // The body stays "image_url=u", which is a form and no JSON, so the new type alone makes the
    // second check refuse it.
    changed.http->headers["content-type"] = "application/json";
    ServiceParts::store(service()).put(changed);
    EXPECT_EQ(
        "the body is declared as JSON and is not one JSON object of parameters \u2014 send the parameters as a JSON "
        "object or as a form",
        sentenceOf<ServiceError>([&] { Broker::perform(service(), request.id, Asker::agent(kAgent)); }));
  }
  // No journal entry says the credential was spent and no request reached the server, so the
  // refusal came before both.
  EXPECT_TRUE(journaled("spent").empty());
  EXPECT_TRUE(server_.requests().empty());
}

// These refusals come while the call is being asked, and from different layers: the form's rules,
// the presenters, the pins and the general rules for fields.
TEST_F(InstagramPostTest, ScreeningRefusesWithTheSentenceShown) {
  const struct {
    const char* why;
    nlohmann::json object;
    const char* operation;
    // The last two rows pass Instagram's own rules and fail at the fields. Their sentences
    // therefore name the shown field, "text" or "media", and not the parameter caption or
    // image_url. The long address has 18 characters before its 240 letters, 258 in all, which is
    // more than a list item may hold.
    std::string sentence;
  } kCases[] = {
      {"a parameter in the query and the body", posting("/v23.0/me/media?image_url=u", "image_url=v"),
       "instagram.container", "image_url is given twice, and two spellings of one parameter are two different posts"},
      {"no image", posting("/v23.0/me/media", "caption=hi"), "instagram.container",
       "this op stages an image post: it wants an image_url, or a CAROUSEL naming its children"},
      {"a publish with nothing to publish", posting("/v23.0/me/media_publish", ""), "instagram.publish",
       "a publish names the container it publishes"},
      {"a publish sent to the staging path", posting("/v23.0/me/media", "creation_id=1"), "instagram.publish",
       "instagram.publish may only reach /v23.0/me/media_publish on graph.instagram.com"},
      {"a caption with a tab, refused by the fields' own rule", posting("/v23.0/me/media", "image_url=u&caption=a%09b"),
       "instagram.container", "text has control characters in it"},
      {"an image URL too long for a list item",
       posting("/v23.0/me/media", "image_url=https://x.example/" + std::string(240, 'a')), "instagram.container",
       "media must be a list of short one-line strings"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] { ask(c.object, std::string(c.operation)); }));
  }
  // A refused call must leave nothing waiting for approval.
  EXPECT_TRUE(service().pendingRequests().empty());
}

}  // namespace
}  // namespace vellacort::service
