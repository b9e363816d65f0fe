// Implementation details: a place is a span of the text; every form is
// looked for in the text as it came and in each layer of it with JSON
// escapes undone, a place in a layer standing for the text's letters it
// came from; each span is widened to whole letters of the deepest layer,
// so no escape is cut in two and what is left reads as it did, the spans
// are merged where they overlap, and the text is rebuilt once with the
// mark in each. A Base64
// letter stands for six bits; at offset k (0, 1 or 2 bytes into a group of
// three) the value's bits start at bit 8k of the encoded stream, so the
// letters from ceil(8k/6) up to, not including, floor((8k + 8n)/6) hang on
// the value's n bytes alone, whatever comes before and after it.
#include "service/broker/Redaction.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "crypto/Hex.hpp"
#include "kit/Utf8.hpp"

namespace vellacort::service {
namespace {

using Span = std::pair<std::size_t, std::size_t>;  // [from, to)

// Layers of JSON escapes looked under: a JSON answer quoting another as a
// string, itself quoted once more, is as deep as upstreams are seen to go.
constexpr std::size_t kJsonLayers = 3;

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// onWire is `value` read as UTF-8, each invalid sequence as U+FFFD: the
// bytes the credential's header carried.
crypto::SecureBytes onWire(std::span<const std::uint8_t> value) {
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  std::size_t length = 0;
  kit::Utf8::forEachScalar(text, [&](char32_t, std::string_view bytes) { length += bytes.size(); });
  crypto::SecureBytes out(length);
  std::size_t at = 0;
  kit::Utf8::forEachScalar(text, [&](char32_t, std::string_view bytes) {
    std::memcpy(out.data() + at, bytes.data(), bytes.size());
    at += bytes.size();
  });
  return out;
}

// valueLetters are the letters of `alphabet` that encode `value` alone
// when it sits `offset` bytes into a group of three.
crypto::SecureBytes valueLetters(std::span<const std::uint8_t> value, std::size_t offset, std::string_view alphabet) {
  const std::size_t firstBit = 8 * offset;
  const std::size_t endBit = firstBit + 8 * value.size();
  const std::size_t first = (firstBit + 5) / 6;
  const std::size_t end = endBit / 6;
  crypto::SecureBytes out(end > first ? end - first : 0);
  for (std::size_t letter = first; letter < end; ++letter) {
    unsigned sixBits = 0;
    for (std::size_t bit = 6 * letter; bit < 6 * letter + 6; ++bit) {
      const std::size_t inValue = bit - firstBit;  // every bit here is the value's
      const unsigned set = (value[inValue / 8] >> (7 - inValue % 8)) & 1U;
      sixBits = (sixBits << 1) | set;
    }
    out.data()[letter - first] = static_cast<std::uint8_t>(alphabet[sixBits]);
  }
  return out;
}

// escapedAt is the byte a "%XY" escape at `at` stands for, if one is there.
std::optional<std::uint8_t> escapedAt(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || text[at] != '%') {
    return std::nullopt;
  }
  const int high = crypto::hexDigitValue(text[at + 1]);
  const int low = crypto::hexDigitValue(text[at + 2]);
  if (high < 0 || low < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(high * 16 + low);
}

// escapedPlaces adds every place `text` holds `value` with any of its bytes
// percent-escaped (or a space as "+"), and with `cut` one that runs into
// the end of the text. An escape is preferred where it stands for the
// byte wanted; the exact form covers the value's own "%" signs.
// escapedRun follows `value` through `text` from `at`, each byte as it is
// or percent-escaped, and answers where it stopped and how many bytes of
// the value it matched.
std::pair<std::size_t, std::size_t> escapedRun(std::string_view text, std::size_t at, std::string_view value) {
  std::size_t matched = 0;
  while (matched < value.size() && at < text.size()) {
    const auto wanted = static_cast<std::uint8_t>(value[matched]);
    if (const auto escaped = escapedAt(text, at); escaped && *escaped == wanted) {
      at += 3;
    } else if (static_cast<std::uint8_t>(text[at]) == wanted || (wanted == ' ' && text[at] == '+')) {
      at += 1;
    } else {
      break;
    }
    ++matched;
  }
  return {at, matched};
}

void escapedPlaces(std::string_view text, std::string_view value, bool cut, std::vector<Span>& places) {
  for (std::size_t start = 0; start < text.size(); ++start) {
    auto [at, matched] = escapedRun(text, start, value);
    if (cut && matched > 0 && matched < value.size()) {
      // An escape of the next byte that the cut left unfinished is the
      // value's too.
      const std::string_view rest = text.substr(at);
      const int high = static_cast<std::uint8_t>(value[matched]) >> 4;
      if (rest == "%" || (rest.size() == 2 && rest[0] == '%' && crypto::hexDigitValue(rest[1]) == high)) {
        at = text.size();
        ++matched;
      }
    }
    if (matched == value.size() || (cut && at == text.size() && matched > 0)) {
      places.emplace_back(start, at);
    }
  }
}

// escapedHead adds, for a text cut before its start, a head that is the
// end of `value`, any of its bytes percent-escaped, or that runs to the
// text's end wholly inside it. The cut may have taken the "%" of the escape
// just before, or the "%" and its first digit, leaving the rest of it.
void escapedHead(std::string_view text, std::string_view value, std::vector<Span>& places) {
  for (std::size_t from = 1; from < value.size(); ++from) {
    const auto before = static_cast<std::uint8_t>(value[from - 1]);
    const std::string_view rest = value.substr(from);
    std::vector<std::size_t> starts{0};
    if (!text.empty() && crypto::hexDigitValue(text[0]) == (before & 0xF)) {
      starts.push_back(1);
    }
    if (text.size() > 1 && crypto::hexDigitValue(text[0]) == before >> 4 &&
        crypto::hexDigitValue(text[1]) == (before & 0xF)) {
      starts.push_back(2);
    }
    for (const std::size_t start : starts) {
      const auto [at, matched] = escapedRun(text, start, rest);
      if (matched == rest.size() || (at == text.size() && matched > 0)) {
        places.emplace_back(0, at);
      }
    }
  }
}

// hexUnit is the code unit of the four hex digits at `at`, if they are.
std::optional<char32_t> hexUnit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) {
    return std::nullopt;
  }
  char32_t unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = crypto::hexDigitValue(text[i]);
    if (digit < 0) {
      return std::nullopt;
    }
    unit = unit << 4 | static_cast<char32_t>(digit);
  }
  return unit;
}

// unfinished is whether `rest`, a backslash and all that follows it to the
// end of the text, is the beginning of an escape that the end cut short: a
// lone backslash, "\u" and fewer than four hex digits, or a high
// surrogate's escape and the beginning of another.
bool unfinished(std::string_view rest) {
  const auto hexDigits = [](std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(), [](char c) { return crypto::hexDigitValue(c) >= 0; });
  };
  if (rest.size() == 1) {
    return true;
  }
  if (rest[1] != 'u') {
    return false;
  }
  if (rest.size() < 6) {
    return hexDigits(rest.substr(2));
  }
  const auto high = hexUnit(rest, 2);
  if (!high || *high < 0xD800 || *high > 0xDBFF) {
    return false;
  }
  const std::string_view next = rest.substr(6);
  return next.size() < 6 && std::string_view("\\u").starts_with(next.substr(0, 2)) &&
         hexDigits(next.substr(std::min<std::size_t>(2, next.size())));
}

// Unescaped is a text with its JSON escapes undone, in wiped memory, and
// for each of its bytes where in the text the letter it came from begins.
struct Unescaped {
  crypto::SecureBytes bytes;
  std::vector<std::size_t> from;  // one past the last: the text's end
  std::size_t length = 0;
  // Where an escape the text's end cut short begins, kept as written.
  std::size_t unfinishedAt = std::string_view::npos;

  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), length}; }
};

// putUtf8 writes `scalar` as UTF-8 at the end of `out`, each byte from `at`.
void putUtf8(char32_t scalar, std::size_t at, Unescaped& out) {
  std::uint8_t bytes[4];
  const std::size_t count = kit::Utf8::encode(scalar, bytes);
  for (std::size_t i = 0; i < count; ++i) {
    out.bytes.data()[out.length] = bytes[i];
    out.from[out.length++] = at;
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
}

// unescaped undoes every JSON escape in `text` in one pass: a backslash
// and one of "\"\\/bfnrt", or "\u" and four hex digits (a surrogate pair
// for a letter past the Basic Multilingual Plane). Anything else, a lone
// surrogate and an escape cut short by the end too, stays as it is, as a
// lenient reader keeps it. No escape grows, so the text's length is room
// enough.
Unescaped unescaped(std::string_view text) {
  Unescaped out{crypto::SecureBytes(text.size()), std::vector<std::size_t>(text.size() + 1, text.size())};
  static constexpr std::string_view kShort = "\"\\/bfnrt";
  static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\') {
      out.bytes.data()[out.length] = static_cast<std::uint8_t>(text[at]);
      out.from[out.length++] = at++;
      continue;
    }
    if (unfinished(text.substr(at))) {
      out.unfinishedAt = out.length;
      while (at < text.size()) {
        out.bytes.data()[out.length] = static_cast<std::uint8_t>(text[at]);
        out.from[out.length++] = at++;
      }
      break;
    }
    if (const std::size_t which = kShort.find(text[at + 1]); which != std::string_view::npos) {
      out.bytes.data()[out.length] = static_cast<std::uint8_t>(kMeant[which]);
      out.from[out.length++] = at;
      at += 2;
      continue;
    }
    if (text[at + 1] == 'u' && text.size() - at >= 6) {
      std::optional<char32_t> scalar = hexUnit(text, at + 2);
      std::size_t length = 6;
      if (scalar && *scalar >= 0xD800 && *scalar <= 0xDBFF) {
        const auto low = text.size() - at >= 12 && text[at + 6] == '\\' && text[at + 7] == 'u' ? hexUnit(text, at + 8)
                                                                                               : std::nullopt;
        scalar = low && *low >= 0xDC00 && *low <= 0xDFFF
                     ? std::optional<char32_t>(0x10000 + ((*scalar - 0xD800) << 10) + (*low - 0xDC00))
                     : std::nullopt;
        length = 12;
      } else if (scalar && *scalar >= 0xDC00 && *scalar <= 0xDFFF) {
        scalar.reset();
      }
      if (scalar) {
        putUtf8(*scalar, at, out);
        at += length;
        continue;
      }
    }
    out.bytes.data()[out.length] = static_cast<std::uint8_t>(text[at]);
    out.from[out.length++] = at++;
  }
  return out;
}

// prefixFunction gives for each i the length of the longest proper prefix
// of text[0..i] that also ends it; the caller wipes it, as it tells of the
// text.
std::vector<std::size_t> prefixFunction(std::string_view text) {
  std::vector<std::size_t> longest(text.size(), 0);
  for (std::size_t i = 1, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != text[k]) {
      k = longest[k - 1];
    }
    k += text[i] == text[k] ? 1 : 0;
    longest[i] = k;
  }
  return longest;
}

// formPlaces adds every place `form` appears in `layer`, and with `cut` a
// tail of it that begins the form (also one that ends in an escape cut
// short at `unfinishedAt`, which may have been the form's next letter), as
// spans of the text the layer was made from: `from` gives for each byte of
// the layer (and one past its end) where in the text its letter begins,
// and is empty when the layer is the text itself. The form is looked for by its prefix function (Knuth,
// Morris and Pratt), so the work grows with the layer and the form, never
// with their product.
void formPlaces(std::string_view layer, const std::vector<std::size_t>& from, std::size_t unfinishedAt,
                std::string_view form, bool cut, std::vector<Span>& places) {
  if (form.empty()) {
    return;
  }
  const auto inText = [&from](std::size_t at) { return from.empty() ? at : from[at]; };
  std::vector<std::size_t> longest = prefixFunction(form);
  std::size_t matched = 0;
  for (std::size_t i = 0; i < layer.size(); ++i) {
    if (cut && i == unfinishedAt && matched > 0) {
      places.emplace_back(inText(i - matched), inText(layer.size()));
    }
    while (matched > 0 && layer[i] != form[matched]) {
      matched = longest[matched - 1];
    }
    matched += layer[i] == form[matched] ? 1 : 0;
    if (matched == form.size()) {
      places.emplace_back(inText(i + 1 - form.size()), inText(i + 1));
      matched = longest[matched - 1];
    }
  }
  if (cut && matched > 0) {
    places.emplace_back(inText(layer.size() - matched), inText(layer.size()));
  }
  OPENSSL_cleanse(longest.data(), longest.size() * sizeof(std::size_t));
}

// eachLayer hands `visit` the text as written and then up to kJsonLayers
// layers of it, each the one before with its escapes undone once, keeping
// for each of its bytes where in the text its letter begins (empty for the
// text itself) and where an escape its end cut short begins. A layer with
// no backslash left is the last there is. It answers where in the text the
// deepest layer's letters begin, and the text's end: the places where a
// cut leaves every layer's letters whole (each layer's letters begin where
// some of the layer above begin). None means every byte of the text is a
// letter of its own.
template <typename Visit>
std::vector<std::size_t> eachLayer(std::string_view text, Visit&& visit) {
  visit(text, std::vector<std::size_t>{}, std::string_view::npos);
  Unescaped layer;
  std::string_view last = text;
  for (std::size_t depth = 1; depth <= kJsonLayers && last.find('\\') != std::string_view::npos; ++depth) {
    Unescaped next = unescaped(last);
    if (depth > 1) {
      for (std::size_t at = 0; at <= next.length; ++at) {
        next.from[at] = layer.from[next.from[at]];
      }
    }
    layer = std::move(next);
    last = layer.view();
    visit(last, layer.from, layer.unfinishedAt);
  }
  layer.from.resize(layer.from.empty() ? 0 : layer.length + 1);
  return std::move(layer.from);
}

// layeredPlaces adds every place `text` holds one of `forms` as written or
// under up to kJsonLayers layers of JSON escapes, and with `cut` a tail
// that begins one; a place found in a layer is the whole run of the text's
// letters that spell it. It answers what eachLayer does.
std::vector<std::size_t> layeredPlaces(std::string_view text, const std::vector<std::string_view>& forms, bool cut,
                                       std::vector<Span>& places) {
  return eachLayer(text, [&](std::string_view layer, const std::vector<std::size_t>& from, std::size_t unfinishedAt) {
    for (const auto form : forms) {
      formPlaces(layer, from, unfinishedAt, form, cut, places);
    }
  });
}

// endingIn is how many letters from `head` on, at most all of them, are
// the end of `form`, or all that is left of `head` when it lies wholly
// inside the form: the piece of a form that a text cut before its start
// begins with. Both are found in one pass of the form through the prefix
// function of head's first letters.
std::size_t endingIn(std::string_view head, std::string_view form) {
  const std::string_view pattern = head.substr(0, std::min(head.size(), form.size()));
  if (pattern.empty()) {
    return 0;
  }
  std::vector<std::size_t> longest = prefixFunction(pattern);
  std::size_t matched = 0;
  bool inside = false;
  for (const char letter : form) {
    while (matched > 0 && (matched == pattern.size() || letter != pattern[matched])) {
      matched = longest[matched - 1];
    }
    matched += letter == pattern[matched] ? 1 : 0;
    inside = inside || matched == pattern.size();
  }
  OPENSSL_cleanse(longest.data(), longest.size() * sizeof(std::size_t));
  return inside && pattern.size() == head.size() ? head.size() : matched;
}

// escapeTails are the lengths of the starts of `text` that may be the end of
// a "\u" escape whose beginning fell before it ("u" and up to four hex
// digits, or up to four hex digits), each such length in turn.
std::vector<std::size_t> escapeTails(std::string_view text) {
  std::vector<std::size_t> out;
  const std::size_t first = !text.empty() && text[0] == 'u' ? 1 : 0;
  if (first == 1) {
    out.push_back(1);
  }
  for (std::size_t at = first; at < text.size() && at < first + 4 && crypto::hexDigitValue(text[at]) >= 0; ++at) {
    out.push_back(at + 1);
  }
  return out;
}

// headPlaces adds, for a text cut before its start, the head that ends one
// of `forms` or lies wholly inside one, as written or under JSON escapes.
// What fell before the start may have been backslashes that pair with the
// text's own (up to one fewer than the 2^kJsonLayers a letter three layers
// deep is escaped with), or the beginning of a "\u" escape, so the head is
// read after each number of such backslashes and past each such escape's
// end. Only the first letters can hold such a head, so only they are read.
void headPlaces(std::string_view text, const std::vector<std::string_view>& forms, std::vector<Span>& places) {
  std::size_t longestForm = 0;
  for (const auto form : forms) {
    longestForm = std::max(longestForm, form.size());
  }
  // A letter three layers deep is at most a surrogate pair's escape, twelve
  // letters, with each backslash of it written eight times.
  const std::string_view head = text.substr(0, std::min(text.size(), 96 * (longestForm + 1)));
  std::vector<std::size_t> skips{0};
  for (const std::size_t tail : escapeTails(head)) {
    skips.push_back(tail);
  }
  for (const std::size_t skip : skips) {
    for (std::size_t before = 0; before < (std::size_t{1} << kJsonLayers); ++before) {
      if (skip > 0 && before > 0) {
        break;
      }
      std::string read(before, '\\');
      read.append(head.substr(skip));
      eachLayer(read, [&](std::string_view layer, const std::vector<std::size_t>& from, std::size_t) {
        const auto inRead = [&from](std::size_t at) { return from.empty() ? at : from[at]; };
        // The first letter that reaches into the text.
        std::size_t start = 0;
        while (start < layer.size() && inRead(start + 1) <= before) {
          ++start;
        }
        for (const auto form : forms) {
          if (const std::size_t piece = endingIn(layer.substr(start), form); piece > 0) {
            places.emplace_back(0, skip + inRead(start + piece) - before);
          }
        }
      });
      OPENSSL_cleanse(read.data(), read.size());
    }
  }
}

// whole widens `place` to the nearest letter starts of the deepest layer
// (`starts`, as layeredPlaces answers them) around it. A place that ends
// inside a letter of some layer, a run of backslashes whose pairs escape
// what follows, would leave the rest of that letter to be read with what
// comes after the mark: escapes paired anew, and a form of the value
// spelled where none was. Cut at letter starts, the text before the mark
// and after it reads in every layer as it did.
Span whole(Span place, const std::vector<std::size_t>& starts) {
  if (starts.empty()) {
    return place;
  }
  // starts begins at 0 and ends at the text's end, and never falls.
  place.first = *(std::upper_bound(starts.begin(), starts.end(), place.first) - 1);
  place.second = *std::lower_bound(starts.begin(), starts.end(), place.second);
  return place;
}

}  // namespace

Redaction::Redaction(std::span<const std::uint8_t> value) : value_(onWire(value)) {
  for (const std::string_view alphabet : {kStandard, kUrlSafe}) {
    for (std::size_t offset = 0; offset < 3; ++offset) {
      crypto::SecureBytes letters = valueLetters(value_.view(), offset, alphabet);
      const bool known = std::any_of(encoded_.begin(), encoded_.end(), [&](const crypto::SecureBytes& other) {
        return crypto::textView(other) == crypto::textView(letters);
      });
      if (!letters.empty() && !known) {
        encoded_.push_back(std::move(letters));
      }
    }
  }
}

std::size_t Redaction::apply(std::string& text, Cut cut) const {
  if (value_.empty()) {
    return 0;
  }
  const bool atEnd = cut != Cut::none;
  std::vector<Span> places;
  escapedPlaces(text, crypto::textView(value_), atEnd, places);
  std::vector<std::string_view> forms{crypto::textView(value_)};
  for (const auto& letters : encoded_) {
    forms.push_back(crypto::textView(letters));
  }
  if (cut == Cut::atBothEnds) {
    escapedHead(text, crypto::textView(value_), places);
    headPlaces(text, forms, places);
  }
  const std::vector<std::size_t> starts = layeredPlaces(text, forms, atEnd, places);
  if (places.empty()) {
    return 0;
  }
  for (auto& place : places) {
    place = whole(place, starts);
  }
  std::sort(places.begin(), places.end());
  std::vector<Span> merged;
  for (const auto& place : places) {
    if (!merged.empty() && place.first < merged.back().second) {
      merged.back().second = std::max(merged.back().second, place.second);
    } else {
      merged.push_back(place);
    }
  }
  std::string out;
  std::size_t from = 0;
  for (const auto& [start, end] : merged) {
    out.append(text, from, start - from);
    out.append(kMark);
    from = end;
  }
  out.append(text, from);
  // What is dropped held the value.
  OPENSSL_cleanse(text.data(), text.size());
  text = std::move(out);
  return merged.size();
}

}  // namespace vellacort::service
