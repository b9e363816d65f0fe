/*
 * Turns the text of a pairing link into a PairURL by cutting views off it: scheme, fragment,
 * query, then authority and path. The query's items are gathered by name and judged one by one.
 * Any failed check gives nothing, so a PairURL that read returns has passed them all. Items with
 * other names are ignored.
 */
#include "phone/PairURL.hpp"

#include <map>

#include "crypto/Hex.hpp"
#include "kit/Text.hpp"
#include "phone/BaseURL.hpp"
#include "phone/Percent.hpp"

namespace vellacort::phone {
namespace {

// port reads a decimal whole number with an optional sign and nothing else.
std::optional<std::int64_t> portNumber(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    at = 1;
  }
  // Refuses an empty text and a lone sign, since both leave no digit to read.
  if (at == text.size()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') {
      return std::nullopt;
    }
    value = value * 10 + (text[at] - '0');
    // Checked after each digit, so value stays small however long the text: "65536" stops at its
    // fifth digit, and "000080" still reads as 80.
    if (value > 65535) {
      return std::nullopt;  // out of range whatever follows; never overflows
    }
  }
  return negative ? -value : value;
}

bool isToken(std::string_view text) {
  if (text.size() != 32) {
    return false;
  }
  for (const char c : text) {
    if (crypto::hexDigitValue(c) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<PairURL> PairURL::read(std::string_view text) {
  const std::string_view link = kit::Text::trimWhitespace(text);
  for (const char c : link) {
    if (!BaseURL::urlCharacter(c)) {
      return std::nullopt;
    }
  }
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || link.substr(0, colon) != "vellacort") {
    return std::nullopt;
  }
  std::string_view rest = link.substr(colon + 1);
  // The fragment goes first, so a "?" behind a "#" never counts as the start of the query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  std::string_view query;
  bool hasQuery = false;
  if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
    hasQuery = true;
  }
  // Either an authority "pair" ("vellacort://pair?...") or, with no
  // authority, the path "pair" ("vellacort:pair?...").
  std::string_view host;
  std::string_view path = rest;
  if (rest.substr(0, 2) == "//") {
    const std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    // With an authority, the path is empty or begins with "/", so it can't equal "pair" below.
    // "//pair/x" passes by its host, while "//other/pair" fails because its path is "/pair".
    host = authority.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
  }
  if (host != "pair" && path != "pair") {
    return std::nullopt;
  }
  if (!hasQuery) {
    return std::nullopt;
  }

  const auto pairs = Percent::queryItems(query);
  if (!pairs) {
    return std::nullopt;
  }
  std::map<std::string, std::string> items;
  for (const auto& [name, value] : *pairs) {
    items[name] = value;  // a name given twice keeps its last value
  }

  const auto item = [&](const char* name) -> const std::string* {
    const auto found = items.find(name);
    return found == items.end() ? nullptr : &found->second;
  };
  const std::string* v = item("v");
  const std::string* d = item("d");
  const std::string* h = item("h");
  const std::string* p = item("p");
  const std::string* t = item("t");
  const std::string* f = item("f");
  // The null tests must come before the dereferences. An empty "h" passes, but a missing one does
  // not.
  if (v == nullptr || *v != "1" || d == nullptr || d->empty() || h == nullptr || p == nullptr) {
    return std::nullopt;
  }
  const auto number = portNumber(*p);
  // portNumber lets zero and negative numbers through, so the lower bound is enforced here.
  if (!number || *number < 1 || *number > 65535) {
    return std::nullopt;
  }
  if (t == nullptr || !isToken(*t) || f == nullptr || f->empty()) {
    return std::nullopt;
  }
  return PairURL{*d, *h, *number, *t, *f};
}

std::string PairURL::address() const { return host + ":" + std::to_string(port); }

}  // namespace vellacort::phone
