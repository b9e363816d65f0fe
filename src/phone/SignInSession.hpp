#pragma once
// SignInSession is what a website sign-in leaves the phone to keep: the
// site's cookies condensed into one Cookie header, the value of the
// credential of kind "cookie" that the phone later delivers for approved
// requests to that site. from keeps only the cookies the site's host would
// be sent (domain, expiry), drops any that could break the header apart,
// and orders them as a browser would, the most specific path first. The
// cookies' values and the header are secrets and live in SecureBytes.
// Values are plain; every member is pure and callable from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SecureBytes.hpp"

namespace vellacort::phone {

// Cookie is one cookie as the phone's web view hands it over.
struct Cookie {
  std::string domain;  // as set; a leading "." covers subdomains
  std::string path;
  std::string name;
  crypto::SecureBytes value;
  std::optional<double> expiresAt;  // epoch seconds; none for a session cookie
  bool httpOnly = false;
};

struct SignInSession {
  crypto::SecureBytes header;             // "name=value" pairs joined by "; "
  std::size_t count = 0;                  // how many cookies it holds
  std::optional<std::int64_t> expiresBy;  // the latest expiry among them, whole epoch seconds

  // from gives the session of `cookies` for the site `host` at epoch time
  // `now`, or nothing when no cookie qualifies: a cookie qualifies when its
  // domain covers the host (compared without case), it has not expired, its
  // name is not empty, and neither name nor value holds ";", a NUL or a line
  // break.
  static std::optional<SignInSession> from(const std::vector<Cookie>& cookies, std::string_view host, double now);
};

}  // namespace vellacort::phone
