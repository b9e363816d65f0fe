#pragma once
// Mime reads the mail an agent hands to "mail.send" so the phone can show
// it as the person would read it: the headers, the content type and its
// parameters, the parts of a multipart body, the transfer-decoded payload,
// the text in the few charsets it knows (Charsets), and the choice of the
// plain-text part; the encoded words of a header are EncodedWords'. It only
// reads; it never writes a message, and the mail that is sent is the
// agent's own bytes, not anything rebuilt from what is read here.
//
// The reader is forgiving and never fails: what it cannot understand it
// degrades (a line that is not a header starts the body, an unknown
// transfer encoding leaves the payload as it is). The only answers that say
// nothing are an absent header, an absent text (a charset it does not
// know), and an absent plain-text part.
//
// Since the whole message is outside input, every walk is bounded: multipart
// parts nest at most kMaxDepth levels (a deeper multipart part lists no
// parts, so its content is opaque), and one multipart part lists at most
// kMaxParts parts.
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

}  // namespace vellacort::service
