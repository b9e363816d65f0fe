/*
 * Builds one cookie header for a host out of a list of cookies. Cookies that do not fit the host,
 * have expired or would break the header are dropped; the rest are sorted, measured and then
 * written into a buffer of exactly that size, while the latest expiry is gathered.
 */
#include "phone/SignInSession.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "crypto/Ascii.hpp"
#include "kit/Graphemes.hpp"
#include "kit/JsonValues.hpp"
#include "kit/Utf8.hpp"

namespace vellacort::phone {
namespace {

// Expects the host in lower case already. ".example.com" covers "example.com" and "a.example.com";
// without the leading dot only the very same host matches.
bool covers(std::string_view domain, std::string_view host) {
  const std::string d = crypto::asciiLower(domain);
  if (!d.empty() && d.front() == '.') {
    return host == std::string_view(d).substr(1) || host.ends_with(d);
  }
  return host == d;
}

// breaksHeader tells whether `text` holds what would end a cookie pair or
// the header line: ";", a NUL, or a line break of any kind.
bool breaksHeader(std::string_view text) {
  bool breaks = false;
  kit::Utf8::forEachScalar(text, [&](char32_t c, std::string_view) {
    breaks = breaks || c == U';' || c == U'\0' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' ||
             c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
  });
  return breaks;
}

}  // namespace

std::optional<SignInSession> SignInSession::from(const std::vector<Cookie>& cookies, std::string_view host,
                                                 double now) {
  const std::string h = crypto::asciiLower(host);
  std::vector<const Cookie*> kept;
  for (const auto& cookie : cookies) {
    // A cookie without an expiry passes, while one expiring exactly now, or at a NaN time, does
    // not.
    if (covers(cookie.domain, h) && (!cookie.expiresAt || *cookie.expiresAt > now) && !cookie.name.empty() &&
        !breaksHeader(cookie.name) && !breaksHeader(crypto::textView(cookie.value))) {
      kept.push_back(&cookie);
    }
  }
  if (kept.empty()) {
    return std::nullopt;
  }
  // Longer paths come first, then names in order; cookies equal in both keep their incoming order.
  std::stable_sort(kept.begin(), kept.end(), [](const Cookie* a, const Cookie* b) {
    const std::size_t lengthA = kit::Graphemes::count(a->path);
    const std::size_t lengthB = kit::Graphemes::count(b->path);
    if (lengthA != lengthB) {
      return lengthA > lengthB;
    }
    return a->name < b->name;  // UTF-8 byte order is code point order
  });

  std::size_t size = 0;
  for (const Cookie* cookie : kept) {
    // This sum must match the writes below byte for byte, or they would overrun the buffer. "a=1;
    // bc=23" counts 3, then 2 + 2 + 1 + 2, so 10.
    size += (size == 0 ? 0 : 2) + cookie->name.size() + 1 + cookie->value.size();
  }
  SignInSession session;
  session.header = crypto::SecureBytes(size);
  std::size_t at = 0;
  std::optional<double> latest;
  for (const Cookie* cookie : kept) {
    if (at != 0) {
      std::memcpy(session.header.data() + at, "; ", 2);
      at += 2;
    }
    std::memcpy(session.header.data() + at, cookie->name.data(), cookie->name.size());
    at += cookie->name.size();
    session.header.data()[at++] = '=';
    // An empty value may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!cookie->value.empty()) {
      std::memcpy(session.header.data() + at, cookie->value.data(), cookie->value.size());
    }
    at += cookie->value.size();
    if (cookie->expiresAt && (!latest || *cookie->expiresAt > *latest)) {
      latest = cookie->expiresAt;
    }
  }
  session.count = kept.size();
  if (latest && std::isfinite(*latest)) {
    // Kept inside the range every reader of a time takes, then cut toward zero.
    const double bound = static_cast<double>(kit::JsonValues::kMaxTime);
    session.expiresBy = static_cast<std::int64_t>(std::trunc(std::clamp(*latest, -bound, bound)));
  } else if (latest) {
    // Only positive infinity gets here, since the filter against now has already dropped NaN and
    // negative infinity.
    session.expiresBy = kit::JsonValues::kMaxTime;  // an endless cookie
  }
  return session;
}

}  // namespace vellacort::phone
