#pragma once
// Mime reads the mail an agent hands to "mail.send" so the phone can show
// it as the person would read it: the headers, the content type and its
// parameters, the parts of a multipart body, the transfer-decoded payload,
// the text in the few charsets it knows, the choice of the plain-text part,
// and the encoded words of a header. It only reads; it never writes a
// message, and the mail that is sent is the agent's own bytes, not
// anything rebuilt from what is read here.
//
// The reader is forgiving and never fails: what it cannot understand it
// degrades (a line that is not a header starts the body, an unknown
// transfer encoding leaves the payload as it is, an encoded word that does
// not decode stays in the text as written). The only answers that say
// nothing are an absent header, an absent text (a charset it does not know),
// an absent plain-text part, and a URL-safe Base64 text whose length cannot
// be Base64.
//
// Since the whole message is outside input, every walk is bounded: multipart
// parts nest at most kMaxDepth levels (a deeper multipart part lists no
// parts, so its content is opaque), one multipart part lists at most
// kMaxParts parts, and the encoded-word decoder runs in time linear in its
// input whatever the input holds.
// Pure; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::service {

struct MIMEPart {
  // A mail of at most a request body's size nests no deeper than this in
  // any message a person could be shown; deeper levels are left unread.
  static constexpr int kMaxDepth = 32;
  // The most parts one multipart part lists; later ones are left unread.
  static constexpr std::size_t kMaxParts = 1000;

  struct Header {
    std::string name;   // as written
    std::string value;  // unfolded, not decoded

    bool operator==(const Header&) const = default;
  };

  struct ContentType {
    std::string type;                           // lower case
    std::string subtype;                        // lower case
    std::map<std::string, std::string> params;  // lower-case names, values as written

    bool operator==(const ContentType&) const = default;
  };

  std::vector<Header> headers;        // in the order of the message
  std::vector<std::uint8_t> payload;  // after the blank line, not transfer-decoded
  // depth is how many multipart levels lie above this part: 0 for a
  // message, one more for each part listed by `parts`.
  int depth = 0;

  bool operator==(const MIMEPart&) const = default;

  // parse splits a message (or a body part `depth` multipart levels down)
  // into headers and payload. Never fails: an empty input is a part with no
  // headers and no payload.
  static MIMEPart parse(std::span<const std::uint8_t> data, int depth = 0);

  // header is the value of the first header named `name` in any letter
  // case, unfolded and undecoded, or nothing.
  std::optional<std::string> header(std::string_view name) const;

  // contentType is the media type and its parameters; text/plain with no
  // parameters when the header is missing or its type is not type/subtype.
  ContentType contentType() const;

  // isAttachment is whether the part's Content-Disposition begins with
  // "attachment".
  bool isAttachment() const;

  // parts are the body parts of a multipart part, in order: empty for any
  // other part, for a part kMaxDepth levels down, and without a last part
  // that no delimiter line closes. At most kMaxParts.
  std::vector<MIMEPart> parts() const;

  // decodedPayload is the payload with its Base64 or quoted-printable
  // transfer encoding undone; any other encoding leaves it as it is.
  std::vector<std::uint8_t> decodedPayload() const;

  // textContent is the decoded payload as UTF-8 text in the part's charset
  // (US-ASCII when none is named), or nothing for a charset the reader
  // does not know or bytes the charset cannot hold.
  std::optional<std::string> textContent() const;

  // body is the part, here or below, that holds the text of `subtype`
  // ("plain"): never an attachment; in multipart/related the start part
  // only; elsewhere the first part, in order, that has one. Nothing when
  // there is none.
  std::optional<MIMEPart> body(std::string_view subtype) const;
};

namespace Base64 {

// urlsafe decodes URL-safe Base64 forgivingly: "-" and "_" stand for "+"
// and "/", every character outside the alphabet (padding, blanks, line
// breaks) is skipped, and missing padding is supplied. Nothing when the
// number of alphabet characters leaves a remainder of 1 when divided by 4;
// the empty text is no bytes.
std::optional<std::vector<std::uint8_t>> urlsafe(std::string_view text);

// lenient decodes standard Base64 forgivingly: every character outside the
// alphabet is skipped, a lone last character is dropped, and missing
// padding is supplied. Never fails; nothing usable gives no bytes.
std::vector<std::uint8_t> lenient(std::string_view text);

}  // namespace Base64

namespace QuotedPrintable {

// decode undoes quoted-printable encoding: "=" and two hex digits is the
// byte they spell, "=" before a line break joins the lines, and any other
// "=" stays as it is (a last "=" goes). Never fails.
std::vector<std::uint8_t> decode(std::span<const std::uint8_t> data);

}  // namespace QuotedPrintable

namespace RFC2047 {

// word decodes one encoded word, the text from its "=?" to its "?="
// inclusive, into UTF-8; nothing when it is not a word this reader can
// decode (no charset, an encoding other than B or Q, or bytes its charset
// cannot hold).
std::optional<std::string> word(std::string_view text);

// decode replaces every encoded word of a header value by its text and
// drops the white space between two adjacent encoded words; what does not
// decode stays as written. Never fails; linear in the size of `text`.
std::string decode(std::string_view text);

}  // namespace RFC2047

}  // namespace vellacort::service
