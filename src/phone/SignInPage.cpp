/*
 * Judges a sign-in page from observations passed in as plain values, and keeps no state between
 * calls. The page's host is compared with the site's through related, which falls back on
 * comparing registrable parts.
 */
#include "phone/SignInPage.hpp"

#include "crypto/Ascii.hpp"
#include "crypto/Hex.hpp"
#include "crypto/Sha.hpp"
#include "kit/SignIn.hpp"
#include "kit/Text.hpp"

namespace vellacort::phone::SignInPage {

Readiness readiness(const std::optional<std::string>& origin, const std::optional<std::string>& host, bool settled,
                    bool form, bool newSession) {
  using Kind = Readiness::Kind;
  // The order of the tests decides: a missing host wins over loading, and a visible form wins over
  // a new session. An absent origin does not count as elsewhere.
  if (!host) {
    return {Kind::unsavable, ""};
  }
  if (!settled) {
    return {Kind::loading, ""};
  }
  if (origin && !related(*origin, *host)) {
    return {Kind::elsewhere, *host};
  }
  if (form) {
    return {Kind::form, ""};
  }
  return {newSession ? Kind::ready : Kind::untouched, ""};
}

bool related(std::string_view a, std::string_view b) {
  const std::string x = crypto::asciiLower(a);
  const std::string y = crypto::asciiLower(b);
  // The added dot keeps a host such as "notexample.com" from passing as a subdomain of
  // "example.com".
  return x == y || x.ends_with("." + y) || y.ends_with("." + x) || site(x) == site(y);
}

std::string site(std::string_view host) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    if (end > start) {
      labels.emplace_back(host.substr(start, end - start));
    }
    start = end + 1;
  }
  if (labels.size() < 3) {
    return std::string(host);
  }
  const std::size_t n = labels.size();
  const std::size_t keep = labels[n - 1].size() == 2 && labels[n - 2].size() < 4 ? 3 : 2;
  return kit::Text::joined(std::vector<std::string>(labels.end() - static_cast<std::ptrdiff_t>(keep), labels.end()),
                           ".");
}

std::set<std::string> serverMarks(const std::vector<Cookie>& cookies) {
  std::set<std::string> marks;
  for (const auto& cookie : cookies) {
    if (!cookie.httpOnly) {
      continue;
    }
    crypto::Sha256 digest;
    digest.update(crypto::bytesOf(crypto::asciiLower(cookie.domain) + "|" + cookie.path + "|" + cookie.name + "="));
    // The value is hashed from its own buffer, so it is never copied into the ordinary string
    // above.
    digest.update(cookie.value.view());
    marks.insert(crypto::toHex(digest.finish()));
  }
  return marks;
}

std::optional<std::string> defaultName(std::string_view text) {
  if (!kit::SignIn::isName(text)) {
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace vellacort::phone::SignInPage
