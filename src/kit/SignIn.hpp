#pragma once
// SignIn holds the rules of a site sign-in request that the MCP bridge, the
// service and the phone apply alike: the operation's name, the length of its
// window, the site's host (an https address with no user, password or port
// other than 443, whose host is a plain dotted name) and the name under
// which the sign-in's result is stored.
// Pure; callable from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace vellacort::kit::SignIn {

// operation is the operation name of a site sign-in request.
inline constexpr std::string_view operation = "site.signin";
// window is how long, in seconds, a sign-in request stays open before the
// configured bounds apply.
inline constexpr int window = 600;

// host gives the lower-cased host of an acceptable sign-in address, or
// nothing when `text` is not one.
std::optional<std::string> host(std::string_view text);

// isName tells whether `text` may name the secret a sign-in yields: 1 to 64
// characters, a lower-case ASCII letter or digit first, then lower-case
// ASCII letters, digits, "-", "." or "_".
bool isName(std::string_view text);

}  // namespace vellacort::kit::SignIn
