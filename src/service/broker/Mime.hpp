#pragma once
// Mime reads the mail an agent hands to "mail.send" so the phone can show
// it as the person would read it: the headers, the content type and its
// parameters, the parts of a multipart body, the transfer-decoded payload,
// the text in its charset (through ICU's converters), and every text part a
// mail reader would display; the encoded words of a header are
// EncodedWords'. It only reads; it never writes a message, and the mail that
// is sent is the agent's own bytes, not anything rebuilt from what is read
// here.
//
// Splitting a message into headers and payload never fails. Reading what
// decides which text a reader displays is strict instead: mail readers
// agree on a plain reading of a MIME header and differ on the rest (which
// of a parameter given twice counts, whether a comment or RFC 2231 pieces
// are understood, where an unquoted value ends), so a header any two of
// them could read apart, a charset ICU does not know, or text that does not
// convert cleanly is refused (ServiceError::refused, its sentence saying
// what to send instead) rather than shown one way and read another.
//
// Since the whole message is outside input, every walk is bounded: multipart
// parts nest at most kMaxDepth levels (a deeper multipart part lists no
// parts, and `texts` refuses it), and one multipart part lists at most
// kMaxParts parts (`texts` refuses more).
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
    std::map<std::string, std::string> params;  // lower-case names, values unquoted

    bool operator==(const ContentType&) const = default;
  };

  // Text is one text part as a reader displays it.
  struct Text {
    std::string subtype;  // "plain", "html", ...
    std::string text;     // UTF-8

    bool operator==(const Text&) const = default;
  };

  // Attachment is one leaf part not shown as text, as the phone lists it.
  struct Attachment {
    std::string name;   // the file name (filename, else name; RFC 2231's form decoded), or empty
    std::string type;   // type/subtype, lower case
    std::size_t bytes;  // after the transfer encoding is undone

    bool operator==(const Attachment&) const = default;
  };

  std::vector<Header> headers;        // in the order of the message
  std::vector<std::uint8_t> payload;  // after the blank line, not transfer-decoded
  // depth is how many multipart levels lie above this part: 0 for a
  // message, one more for each part listed by `parts`.
  int depth = 0;
  // headersCut: the header section ended at a line that is not a header
  // (no colon, a blank or a control in the name, a "From " line) rather
  // than at a blank line; that line and what follows are the payload.
  bool headersCut = false;

  bool operator==(const MIMEPart&) const = default;

  // parse splits a message (or a body part `depth` multipart levels down)
  // into headers and payload. Never fails: an empty input is a part with no
  // headers and no payload.
  static MIMEPart parse(std::span<const std::uint8_t> data, int depth = 0);

  // header is the value of the first header named `name` in any letter
  // case, unfolded and undecoded, or nothing.
  std::optional<std::string> header(std::string_view name) const;

  // contentType is the media type and its parameters; text/plain with no
  // parameters when the header is missing. Refused: a Content-Type given
  // twice, a type that is not type/subtype, a parameter given twice in any
  // letter case, RFC 2231 pieces or encodings of boundary or charset, a
  // comment, an unquoted value that is not one token, a quote left open, a
  // character outside printable ASCII.
  ContentType contentType() const;

  // isAttachment is whether the part's Content-Disposition is "attachment".
  // A file name alone does not make one: readers display an inline text
  // part that has a name. The header is refused as a Content-Type's
  // parameters are. Only a leaf part is an attachment to `texts`: a
  // multipart marked attachment hides none of its parts.
  bool isAttachment() const;

  // parts are the body parts of a multipart part, in order: empty for any
  // other part, for a part kMaxDepth levels down, and without a last part
  // that no delimiter line closes. At most kMaxParts. Refused as
  // contentType is.
  std::vector<MIMEPart> parts() const;

  // decodedPayload is the payload with its Base64 or quoted-printable
  // transfer encoding undone; 7bit, 8bit and binary leave it as it is.
  // Refused: a Content-Transfer-Encoding given twice or of another name.
  std::vector<std::uint8_t> decodedPayload() const;

  // textContent is the decoded payload as UTF-8 text in the part's charset
  // (US-ASCII when none is named). Refused: a charset ICU does not know,
  // bytes that do not convert cleanly in it, text that reads as C1 control
  // characters (which some readers take as Windows-1252's letters), and a
  // UTF-16 or UTF-32 without a byte order mark.
  std::string textContent() const;

  // texts are, in the order of the message, the text of every text part a
  // reader would display: each text/* leaf part that is not an attachment,
  // every alternative included (a reader picks the one it shows), and the
  // texts of a message/rfc822 part attached (readers open it in place).
  // Refused as above, and for a message part displayed inline or of
  // another kind than rfc822, a multipart part with no boundary or one
  // that is not RFC 2046's (1 to 70 of its characters, no blank at the
  // end, no encoded word), a boundary its body never closes, a part whose
  // headers end at a line that is not a header, a whole message marked
  // attachment, more than kMaxParts parts or deeper nesting than
  // kMaxDepth.
  std::vector<Text> texts() const;

  // attachments are the leaf parts not shown as text (marked attachment, or
  // of a type that is not text), in order, read and refused as `texts`
  // reads them.
  std::vector<Attachment> attachments() const;
};

}  // namespace vellacort::service
