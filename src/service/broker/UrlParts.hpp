#pragma once
// UrlParts splits a URL text into its RFC 3986 components (scheme, user
// information, host, port, path, query, fragment) by kit::UriSyntax,
// without decoding or normalising any of them, and judges whether a path
// and query can go on the wire exactly as written. The broker parses an agent's url with it
// and checks every URL it is about to send with it, so what the person
// approved on the phone is byte for byte what the upstream receives.
//
// The split is strict where RFC 3986 leaves no doubt (the scheme, the
// host, the port) and lenient inside the path, query and fragment, so that
// a caller can name the fault there (pathProblem) instead of a bare "does
// not parse". Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::service {

struct UrlParts {
  std::string scheme;                   // as written; empty for a relative reference
  std::optional<std::string> userinfo;  // present when the authority has an "@", even an empty one
  bool hasAuthority = false;            // the text after the scheme began with "//"
  std::string host;                     // as written; "[...]" for an IP literal; may be empty
  std::optional<std::string> port;      // the digits after the host's ":", possibly empty
  std::string path;                     // as written, possibly empty
  std::optional<std::string> query;     // after the first "?", present even when empty
  std::optional<std::string> fragment;  // after the first "#", present even when empty

  bool operator==(const UrlParts&) const = default;

  // split gives the components of `text`, or nothing when it is not a URL
  // reference: a scheme that is not a letter followed by letters, digits,
  // "+", "-" or "."; a host holding a character a host may not hold; a port
  // that is not a number from 0 to 65535. Putting the components back
  // together (join) gives `text` again.
  static std::optional<UrlParts> split(std::string_view text);

  // join writes the components back as one text.
  std::string join() const;

  // portNumber is the explicit port, or nothing when there is none or it
  // is empty.
  std::optional<int> portNumber() const;

  enum class PathProblem {
    none,
    // a byte at or below U+0020, or U+007F: the agent should percent-encode it
    spaceOrControl,
    // a byte outside ASCII, a character RFC 3986 does not allow there, a
    // "%" not followed by two hex digits, or a "." or ".." segment (also
    // percent-encoded): sent as written, it would not be what was shown
    unusable,
  };

  // pathProblem judges a path with its query ("/a/b?x=1"): the first fault
  // of the two kinds, the space or control character first.
  static PathProblem pathProblem(std::string_view pathAndQuery);

  // segments is a path (a query from "?" on is left out) as the most
  // lenient server may route it: each escape decoded, a backslash taken for "/",
  // ASCII letters lowered, cut at "/" with empty segments dropped (so a
  // doubled or trailing slash changes nothing), and each segment cut at its
  // first ";" (parameters such servers strip). Two paths with the same
  // segments may be one address upstream, so a rule about an address
  // compares these.
  static std::vector<std::string> segments(std::string_view pathAndQuery);
};

}  // namespace vellacort::service
