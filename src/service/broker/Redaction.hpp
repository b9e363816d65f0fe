#pragma once
// Redaction keeps a credential out of an upstream's answer. An upstream
// that echoes what it was sent (a test endpoint, an error page that quotes
// the request) would hand the agent the very value the broker attaches so
// that no agent ever sees it. A Redaction is made from the value as the
// broker put it on the wire, and replaces with "[redacted]" every place in a
// text that holds it: as written; percent-encoded, in any mix of escaped
// and plain bytes, with hex digits in either case and "+" for a space; and
// in Base64, standard and URL-safe, at each of the three offsets the value
// can take inside an encoded text, where the letters that depend on the
// value alone are the ones replaced; and JSON-escaped, any of its letters
// written as "\/", a backslash and a quote or backslash, or "\u" escapes
// (a surrogate pair past the Basic Multilingual Plane), the value and its
// Base64 forms alike, under up to three layers of such escapes (JSON
// quoted as a string inside JSON, and that once more), so that no number
// of JSON decodes up to three gives the value back. The work for one text
// grows with its length and the value's, never with their product, except
// for the percent forms. A text that was cut short (a capped
// body) also loses a tail that begins one of these forms, so a cut placed
// by whoever chose the call cannot hand out the value's first part; a
// part of an answer also loses a head that ends one of them.
//
// An upstream that means to pass the value on can always encode it some
// other way; this is for upstreams that repeat what they were sent.
// The forms live in wiped memory. Immutable once made; callable from any
// thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SecureBytes.hpp"

namespace vellacort::service {

class Redaction {
 public:
  static constexpr std::string_view kMark = "[redacted]";

  // Redaction takes the credential's bytes as delivered; like the header
  // they go into, they are read as UTF-8, an invalid sequence standing as
  // U+FFFD.
  explicit Redaction(std::span<const std::uint8_t> value);

  // Where the text was cut out of a longer one: nowhere, after its end (a
  // capped body), or at both ends (a part of an answer, which may begin
  // inside the value as well as end inside it).
  enum class Cut { none, atEnd, atBothEnds };

  // apply replaces each place in `text` that holds a form of the value with
  // kMark (places that overlap become one, and a place takes whole any
  // escape it would cut, so the letters left around the mark decode as they
  // did) and answers how many it replaced. A text cut after its end also
  // loses a tail that begins a form; one cut before its start, a head that
  // ends a form or lies wholly inside one, read after whatever backslashes
  // or the beginning of an escape the cut may have taken.
  std::size_t apply(std::string& text, Cut cut = Cut::none) const;

 private:
  crypto::SecureBytes value_;                 // as it went on the wire
  std::vector<crypto::SecureBytes> encoded_;  // the value-only letters of each Base64 form
};

}  // namespace vellacort::service
