#pragma once
// UriSyntax reads text by RFC 3986's generic syntax, for every reader of an
// address in the system: the sign-in address (SignIn) and the broker's URLs
// (UrlParts). It holds the grammar's character classes and splits a URI
// reference into its components without decoding or normalising any of
// them. The split is strict where the grammar leaves no doubt (the scheme,
// the host, a port of digits) and leaves the path, query and fragment as
// written, for each caller to judge by its own rule with `isSpelled`, so a
// caller can name the fault there instead of a bare "does not parse".
// Pure; callable from any thread.
#include <cstddef>
#include <optional>
#include <string_view>

namespace vellacort::kit::UriSyntax {

// The grammar's character classes, each a test of one byte; a percent
// escape is none of them and is read by isSpelled.
bool isAlpha(char c);        // ALPHA: A-Z, a-z
bool isDigit(char c);        // DIGIT: 0-9
bool isUnreserved(char c);   // ALPHA, DIGIT, "-", ".", "_", "~"
bool isSubDelim(char c);     // "!", "$", "&", "'", "(", ")", "*", "+", ",", ";", "="
bool isPchar(char c);        // a path segment's: unreserved, sub-delims, ":", "@"
bool isPathChar(char c);     // a path's: pchar and "/"
bool isQueryChar(char c);    // a query's and a fragment's: pchar, "/" and "?"
bool isRegNameChar(char c);  // a host name's: unreserved and sub-delims

// isEscapeAt tells whether text[at] starts a percent escape: "%" and two
// hex digits.
bool isEscapeAt(std::string_view text, std::size_t at);

// isSpelled tells whether every byte of `text` is one `allowed` takes or
// belongs to a percent escape; a "%" without two hex digits after it makes
// it false.
bool isSpelled(std::string_view text, bool (*allowed)(char));

// isScheme tells whether `text` is a scheme: a letter, then letters,
// digits, "+", "-" or ".".
bool isScheme(std::string_view text);

// Parts are the components of a URI reference, as views into its text.
struct Parts {
  std::string_view scheme;                   // as written; empty for a relative reference
  std::optional<std::string_view> userinfo;  // present when the authority has an "@", even an empty one
  bool hasAuthority = false;                 // the text after the scheme began with "//"
  std::string_view host;                     // "[...]" for an IP literal; may be empty
  std::optional<std::string_view> port;      // the digits after the host's ":", possibly none
  std::string_view path;                     // possibly empty
  std::optional<std::string_view> query;     // after the first "?", present even when empty
  std::optional<std::string_view> fragment;  // after the first "#", present even when empty
};

// split gives the components of `text`, or nothing when it is not a URI
// reference: a ":" before any "/", "?" or "#" that does not end a scheme;
// a host that is not a name of unreserved characters, sub-delimiters and
// percent escapes, nor "[" an IPv6 or future address "]"; anything but
// digits after the host's ":". The user information is what comes before
// the authority's last "@"; the port starts at the first ":" after the
// host. Nothing in the path, query or fragment is judged.
std::optional<Parts> split(std::string_view text);

}  // namespace vellacort::kit::UriSyntax
