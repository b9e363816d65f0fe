/*
 * Keeps the list of named operations, matches calls against them, and holds the text helpers for
 * query strings and display. A lookup by name compares strings, while a lookup by call puts the
 * wire through the same check that enforces an operation, so both agree on what belongs to it. The
 * query helpers split first and decode afterwards, with a byte-exact layer beneath one that
 * repairs UTF-8.
 */
#include "service/broker/Ops.hpp"

#include "crypto/Hex.hpp"
#include "kit/Utf8.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/Instagram.hpp"
#include "service/broker/Mail.hpp"

namespace vellacort::service::Ops {
namespace {}  // namespace

const std::vector<NamedOp>& all() {
  // The vector is const and lives until the program exits, so the pointers `get` and `presenter`
  // return stay valid. Its order decides which operation wins when several accept a call.
  static const std::vector<NamedOp> catalogue{Mail::send(), Instagram::container(), Instagram::publish()};
  return catalogue;
}

const NamedOp* get(std::string_view name) {
  for (const auto& op : all()) {
    if (op.name == name) {
      return &op;
    }
  }
  return nullptr;
}

const NamedOp* presenter(const Wire& wire) {
  for (const auto& op : all()) {
    try {
      allow(op, wire);
      // `allow` says no by throwing, so reaching this line means the call matched.
      return &op;
    } catch (const std::exception&) {
      // Not this one; the reason is of no use to anyone.
    }
  }
  return nullptr;
}

void allow(const NamedOp& op, const Wire& wire) {
  if (!op.where) {
    op.pins.allow(wire, op.name);
    return;
  }
  if (op.where(wire)) {
    return;
  }
  // The usual address's sentence says where the operation goes.
  op.pins.allow(wire, op.name);
  throw ServiceError::refused(op.name + " does not go to " + wire.method + " " + wire.netloc() +
                              wire.path.substr(0, wire.path.find('?')));
}

std::string unquote(std::string_view text) { return kit::Utf8::wellFormed(unquoteBytes(text)); }

std::string unquoteBytes(std::string_view text) {
  std::string plus(text);
  // Done before the escapes are decoded, so that "%2B" still yields a real plus.
  for (char& c : plus) {
    if (c == '+') {
      c = ' ';
    }
  }
  std::string bytes;
  bytes.reserve(plus.size());
  for (std::size_t i = 0; i < plus.size(); ++i) {
    // An escape cut short by the end stays as written. "%4a" gives 4 * 16 + 10 = 74, "J", and
    // decoded bytes are not read again: "%2541" becomes "%41".
    if (plus[i] == '%' && i + 2 < plus.size()) {
      const int high = crypto::hexDigitValue(plus[i + 1]);
      const int low = crypto::hexDigitValue(plus[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += plus[i];
  }
  return bytes;
}

std::vector<std::pair<std::string, std::string>> parseQSLBytes(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    // Without the npos case, npos + 1 would wrap to 0 and the loop would never end.
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (piece.empty()) {
      continue;
    }
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) {
      out.emplace_back(unquoteBytes(piece), "");
    } else {
      out.emplace_back(unquoteBytes(piece.substr(0, equals)), unquoteBytes(piece.substr(equals + 1)));
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parseQSL(std::string_view text) {
  auto pairs = parseQSLBytes(text);
  for (auto& [name, value] : pairs) {
    name = kit::Utf8::wellFormed(name);
    value = kit::Utf8::wellFormed(value);
  }
  return pairs;
}

bool isWhitespace(char32_t scalar) { return kit::Utf8::isWhitespace(scalar); }

std::string oneLine(const std::optional<std::string>& text) {
  if (!text) {
    return "";
  }
  std::string out;
  bool gap = false;
  kit::Utf8::forEachScalar(*text, [&](char32_t scalar, std::string_view bytes) {
    if (isWhitespace(scalar)) {
      // Leading white space sets no gap, and a trailing gap is never written: " a \n b " becomes
      // "a b".
      gap = !out.empty();
      return;
    }
    if (gap) {
      out += ' ';
      gap = false;
    }
    out.append(bytes);
  });
  return out;
}

std::string text(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      continue;
    }
    lines += text[i];
  }
  std::string out;
  std::size_t keep = 0;  // bytes of `out` up to the last scalar that is not white space
  kit::Utf8::forEachScalar(lines, [&](char32_t scalar, std::string_view bytes) {
    out.append(bytes);
    if (!isWhitespace(scalar)) {
      keep = out.size();
    }
  });
  out.resize(keep);
  return out;
}

}  // namespace vellacort::service::Ops
