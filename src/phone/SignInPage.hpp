#pragma once
// SignInPage judges the page of a website sign-in as the phone app watches
// it: whether the sign-in looks finished and the session can be saved
// (readiness), whether a page belongs to the site being signed in to
// (related, by the site's registrable part), and marks of the site's
// server-set cookies so two moments can be compared (serverMarks). The web
// view and how its page is observed are the phone app's; the kit judges
// the observations it is handed.
// Pure; callable from any thread.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "phone/SignInSession.hpp"

namespace vellacort::phone::SignInPage {

// Readiness is how far a sign-in has come, in this order of cases.
struct Readiness {
  enum class Kind { elsewhere, loading, unsavable, form, untouched, ready };
  Kind kind = Kind::loading;
  std::string host;  // for elsewhere: the site's host

  // anyway tells whether the person may save the session anyway although
  // it does not look ready: on a foreign page, a form, or an untouched page.
  bool anyway() const { return kind == Kind::elsewhere || kind == Kind::form || kind == Kind::untouched; }
  bool operator==(const Readiness&) const = default;
};

// readiness judges one observation: `origin` is the host the view shows,
// `host` the site's host; `settled`, `form` and `newSession` say whether the
// page has finished loading, still shows a form, and holds a new session.
Readiness readiness(const std::optional<std::string>& origin, const std::optional<std::string>& host, bool settled,
                    bool form, bool newSession);

// related tells whether two hosts belong to the same site.
bool related(std::string_view a, std::string_view b);

// site gives the registrable part of a host: its last two labels, or three
// under a two-letter country label after a short one (example.co.uk).
std::string site(std::string_view host);

// serverMarks gives one mark per http-only cookie (its lower-cased domain,
// path, name and value), so the cookies of two moments can be compared. A
// mark is a SHA-256 digest, never the cookie's value itself.
std::set<std::string> serverMarks(const std::vector<Cookie>& cookies);

// defaultName gives `text` when it is a usable secret name, else nothing.
std::optional<std::string> defaultName(std::string_view text);

}  // namespace vellacort::phone::SignInPage
