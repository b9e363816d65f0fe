#pragma once
// EncodedWords reads the encoded words of a mail header ("=?utf-8?Q?caf=C3=A9?=")
// so that the phone shows a subject or an address as the person would read
// it. Words are in Base64 (B) or the header form of quoted-printable (Q,
// where "_" is a space), in any charset ICU's converters know (TextCharset),
// each part a charset cannot hold read as U+FFFD; a charset name ICU does
// not know is read as UTF-8.
//
// The decoder is forgiving and never fails: an encoded word that does not
// decode stays in the text as written. Since a header is outside input, it
// runs in time linear in its input whatever the input holds.
// Pure; callable from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace vellacort::service::EncodedWords {

// word decodes one encoded word, the text from its "=?" to its "?="
// inclusive, into UTF-8; nothing when it is not a word this reader can
// decode (no charset, or an encoding other than B or Q).
std::optional<std::string> word(std::string_view text);

// decode replaces every encoded word of a header value by its text and
// drops the white space between two adjacent encoded words; what does not
// decode stays as written. Never fails; linear in the size of `text`.
std::string decode(std::string_view text);

}  // namespace vellacort::service::EncodedWords
