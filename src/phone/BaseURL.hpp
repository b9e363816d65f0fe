#pragma once
// BaseURL turns the address a person types or a pairing link gives into
// the base URL of a computer's LAN service ("192.168.1.20:8645" becomes
// "http://192.168.1.20:8645"), and appends a route's path to it. Both LAN
// roads use it, and the pairing link's reader asks it which characters a
// URL may hold as written.
// Pure; callable from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace vellacort::phone::BaseURL {

// fromAddress trims blanks (spaces of every kind and tabs, not line
// breaks) from both ends, puts "http://" in front when the text holds no
// "://", and gives the URL, or nothing when the text makes none: a scheme
// that is not letters, digits, "+", "-" and ".", or a character a URL
// cannot hold as written (controls, spaces, non-ASCII, quotes, "<", ">",
// "\", "^", "`", "{", "|", "}").
std::optional<std::string> fromAddress(std::string_view address);

// urlCharacter tells whether a URL may hold `c` as written: printable
// ASCII other than the characters a URL must always percent-encode.
bool urlCharacter(char c);

// appending gives `base` with `path` (no leading "/") added as a path.
std::string appending(std::string_view base, std::string_view path);

// segment gives `text` fit for one path segment: every byte other than
// letters, digits, "-", ".", "_" and "~" percent-encoded, so a request id
// from outside cannot change which route is asked.
std::string segment(std::string_view text);

}  // namespace vellacort::phone::BaseURL
