/*
 * Turns a message into feature strings and lower-cased word tokens. Text is decoded to scalars
 * once; the style counts run over it as written, while tokens come from a lowered copy in which
 * web addresses give way to a marker word. Numbers end up as bin indexes or capped counts, so
 * large values share a last bucket. read runs both paths over one decoding, and features keeps
 * only the first half of its result.
 */
#include "service/tripwire/Features.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "kit/Utf8.hpp"

namespace vellacort::service::Scoring {

namespace {

constexpr char32_t kApostrophe = 0x27;
constexpr char32_t kRightQuote = 0x2019;
constexpr char32_t kCapitalSigma = 0x03A3;

// The bin edges of the fitter; a value below edge i falls in bin i.
constexpr double kGapEdges[] = {3, 8, 20, 45, 120, 420, 1800, 7200, 43200};
constexpr double kCharsEdges[] = {12, 25, 45, 80, 140, 250, 450, 800};
constexpr double kWordsEdges[] = {2, 4, 7, 12, 22, 40, 75, 130};
constexpr double kWordlenEdges[] = {3.2, 3.7, 4.1, 4.5, 5.0, 5.8};
constexpr double kLowerEdges[] = {0.6, 0.85, 0.93, 0.97, 0.995};
constexpr double kPunctEdges[] = {0.004, 0.015, 0.03, 0.05, 0.08, 0.13};
constexpr double kCyrEdges[] = {0.02, 0.25, 0.6, 0.9};

// The hour is read three hours east of UTC, as the fitter reads it.
constexpr std::int64_t kZoneSeconds = 10800;

// The edges must ascend, since the first one above the value wins, and N edges make N + 1 bins. A
// value equal to an edge goes to the bin above: with kGapEdges a gap of 3 gives "1", and 50000
// passes all nine edges and gives "9".
template <std::size_t N>
std::string bin(double value, const double (&edges)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (value < edges[i]) {
      return std::to_string(i);
    }
  }
  return std::to_string(N);  // NaN too
}

bool isLetter(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0; }

bool has(UChar32 scalar, UProperty property) { return u_hasBinaryProperty(scalar, property) != 0; }

void appendUtf8(std::string& out, char32_t scalar) {
  // Four bytes hold the longest UTF-8 form. The macro checks nothing, so `scalar` must be a valid
  // code point.
  std::array<char, 4> buffer{};
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(buffer.data(), length, static_cast<UChar32>(scalar));
  out.append(buffer.data(), static_cast<std::size_t>(length));
}

std::string utf8(const std::u32string& scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t scalar : scalars) {
    appendUtf8(out, scalar);
  }
  return out;
}

// appendLower adds the full lower-case mapping of `scalar` (root locale,
// so only the unconditional mappings; sigma is handled by the caller).
void appendLower(std::u32string& out, char32_t scalar) {
  // ASCII has a fixed mapping, so the common case needs no call into ICU.
  if (scalar < 0x80) {
    out.push_back(scalar >= 'A' && scalar <= 'Z' ? scalar + 0x20 : scalar);
    return;
  }
  std::array<UChar, 2> source{};
  std::int32_t sourceLength = 0;
  U16_APPEND_UNSAFE(source.data(), sourceLength, static_cast<UChar32>(scalar));
  // One scalar can become several: U+0130 lowers to "i" followed by U+0307, so the result is read
  // back in a loop.
  std::array<UChar, 8> mapped{};
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length =
      u_strToLower(mapped.data(), static_cast<std::int32_t>(mapped.size()), source.data(), sourceLength, "", &status);
  // When the mapping fails, the scalar is kept as it stands, so no text is lost and the caller
  // sees no error.
  if (U_FAILURE(status) || length > static_cast<std::int32_t>(mapped.size())) {
    out.push_back(scalar);
    return;
  }
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U16_NEXT(mapped.data(), i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
}

// whole and real values of a burst count: the smaller of the count and
// `most`, a real above it as `most`, any other real as the fitter shows it.
std::string capped(const Number& number, std::int64_t most) {
  if (number.isWhole()) {
    return std::to_string(std::min(std::get<std::int64_t>(number.value), most));
  }
  const double d = std::get<double>(number.value);
  // With `most` 5, a real 7.5 gives "5", but 5.0 is not above the limit and gives "5.0", unlike a
  // whole 5. NaN fails the comparison and comes out as "nan".
  return d > static_cast<double>(most) ? std::to_string(most) : shown(d);
}

bool contains(const std::u32string& scalars, char32_t scalar) { return scalars.find(scalar) != std::u32string::npos; }

std::string apostrophes(const std::u32string& text) {
  const bool curly = contains(text, kRightQuote);
  const bool straight = contains(text, kApostrophe);
  if (curly && straight) {
    return "both";
  }
  if (curly) {
    return "curly";
  }
  return straight ? "straight" : "none";
}

std::string questions(const std::u32string& text) {
  // Trailing white space is passed over, so "ok? " still gives "end"; "what? ok" gives "mid".
  const auto last = std::find_if(text.rbegin(), text.rend(), [](char32_t c) { return !isWhitespace(c); });
  if (last != text.rend() && *last == U'?') {
    return "end";
  }
  return contains(text, U'?') ? "mid" : "no";
}

std::string ending(const std::u32string& text) {
  // Nothing is trimmed here, unlike in questions: "hi! " ends in a space and gives "none".
  if (text.empty() || !isPunct(text.back())) {
    return "none";
  }
  const char32_t last = text.back();
  // Two full stops are enough for "dots"; a single one falls through and gives ".".
  if (last == 0x2026 || (last == U'.' && text.size() >= 2 && text[text.size() - 2] == U'.')) {
    return "dots";
  }
  std::string out;
  appendUtf8(out, last);
  return out;
}

bool hasAddress(const std::u32string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (url(text, i)) {
      return true;
    }
  }
  return false;
}

std::vector<std::u32string> tokenScalars(const std::u32string& text) {
  static const std::u32string kUrlToken = U" <url> ";
  // Lowering has to come before the search, because url matches lower-case schemes only.
  const std::u32string lower = lowered(text);
  std::u32string marked;
  marked.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size();) {
    if (auto end = url(lower, i)) {
      marked += kUrlToken;
      i = *end;
    } else {
      marked.push_back(lower[i]);
      ++i;
    }
  }
  return words(marked);
}

}  // namespace

bool isPunct(char32_t scalar) {
  static constexpr std::u32string_view kPunct = U".,!?;:\u2026\"'\u2019\u201C\u201D()[]{}/\\*&%$#@~`|<>+=-\u2013\u2014";
  return kPunct.find(scalar) != std::u32string_view::npos;
}

bool isWhitespace(char32_t scalar) { return kit::Utf8::isWhitespace(scalar); }

std::u32string scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  kit::Utf8::forEachScalar(text, [&](char32_t scalar, std::string_view) { out.push_back(scalar); });
  return out;
}

int hour(double ts) {
  // The bound also keeps the cast to a 64-bit integer below within range.
  if (!std::isfinite(ts) || std::fabs(ts) >= 1e15) {
    throw ScoringError::unusable("that profile does not score: a check message has an unusable time");
  }
  const double whole = std::trunc(ts);
  auto secs = static_cast<std::int64_t>(whole);
  // Microseconds rounded half to even, as the fitter's clock reads them.
  const double micros = std::nearbyint((ts - whole) * 1000000.0);
  // A fraction that rounds up to a full second carries over: 0.9999999 gives 1000000 microseconds
  // and counts as second 1. A negative fraction steps back, because trunc goes toward zero: -0.25
  // has whole 0 and becomes second -1, which is hour 2, not 3.
  if (micros >= 1000000.0) {
    secs += 1;
  } else if (micros < 0) {
    secs -= 1;
  }
  // % keeps the sign of its left side, so 86400 is added and the remainder taken again: secs
  // -20000 gives -9200, then 77200, which is hour 21.
  const std::int64_t r = ((secs + kZoneSeconds) % 86400 + 86400) % 86400;
  return static_cast<int>(r / 3600);
}

std::string shown(double d) {
  if (std::isnan(d)) {
    return "nan";
  }
  if (std::isinf(d)) {
    return d > 0 ? "inf" : "-inf";
  }
  // The size limit keeps the integer cast in range.
  if (d == std::trunc(d) && std::fabs(d) < 1e16) {
    // The cast to an integer would lose the sign of negative zero.
    if (d == 0 && std::signbit(d)) {
      return "-0.0";
    }
    return std::to_string(static_cast<std::int64_t>(d)) + ".0";
  }
  // The shortest digits that read back as d, then laid out as the fitter
  // lays them out.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d, std::chars_format::scientific);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  // Sign and point are dropped here and put back below: -12.5 is written "-1.25e+01", which leaves
  // the digits "125" and the exponent 1.
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') {
      digits += c;
    }
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      // 0.00012 has digits "12" and exponent -4, so three zeros go in between.
      out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
      const auto point = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= point) {
        out += digits + std::string(point - digits.size(), '0') + ".0";
      } else {
        // The point goes after exponent + 1 digits: "125" with exponent 1 becomes "12.5".
        out += digits.substr(0, point) + "." + digits.substr(point);
      }
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += "." + digits.substr(1);
  }
  // The exponent gets a sign and at least two digits, and a single digit gets no point: "1.5e-07",
  // "1e+16".
  const int magnitude = std::abs(exponent);
  out += exponent < 0 ? "e-" : "e+";
  out += (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
  return out;
}

// Looks past case-ignorable scalars on both sides: a cased scalar must come before and none may
// follow. The ignorable test comes first, so a scalar that is both ignorable and cased is skipped.
// A lone sigma has nothing cased before it and returns false.
bool finalSigma(const std::u32string& scalars, std::size_t i) {
  std::size_t back = i;
  while (back > 0 && has(static_cast<UChar32>(scalars[back - 1]), UCHAR_CASE_IGNORABLE)) {
    --back;
  }
  if (back == 0 || !has(static_cast<UChar32>(scalars[back - 1]), UCHAR_CASED)) {
    return false;
  }
  std::size_t forward = i + 1;
  while (forward < scalars.size() && has(static_cast<UChar32>(scalars[forward]), UCHAR_CASE_IGNORABLE)) {
    ++forward;
  }
  return forward == scalars.size() || !has(static_cast<UChar32>(scalars[forward]), UCHAR_CASED);
}

std::u32string lowered(const std::u32string& scalars) {
  std::u32string out;
  out.reserve(scalars.size());
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    if (scalars[i] == kCapitalSigma) {
      // The context is read from the input, not from `out`, whose indexes can drift once a mapping
      // yields several scalars.
      out.push_back(finalSigma(scalars, i) ? 0x03C2 : 0x03C3);
    } else {
      appendLower(out, scalars[i]);
    }
  }
  return out;
}

std::optional<std::size_t> url(const std::u32string& scalars, std::size_t i) {
  const std::size_t n = scalars.size();
  if (i + 4 > n || scalars.compare(i, 4, U"http") != 0) {
    return std::nullopt;
  }
  std::size_t j = i + 4;
  if (j < n && scalars[j] == U's') {
    ++j;
  }
  if (j + 3 > n || scalars.compare(j, 3, U"://") != 0) {
    return std::nullopt;
  }
  j += 3;
  std::size_t k = j;
  while (k < n && !isWhitespace(scalars[k])) {
    ++k;
  }
  return k > j ? std::optional<std::size_t>(k) : std::nullopt;
}

bool isWord(char32_t scalar) {
  const auto c = static_cast<UChar32>(scalar);
  // Decimal digits are ruled out first, since the numeric test at the end would accept them.
  if (scalar == U'_' || u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
    return false;
  }
  if (isLetter(scalar)) {
    return true;
  }
  // Lets in numerals that are neither letters nor decimal digits, such as U+00BD (one half) and
  // U+00B2 (superscript two).
  return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::vector<std::u32string> words(const std::u32string& scalars) {
  std::vector<std::u32string> out;
  const std::size_t n = scalars.size();
  std::size_t i = 0;
  while (i < n) {
    if (!isWord(scalars[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    for (;;) {
      while (j < n && isWord(scalars[j])) {
        ++j;
      }
      // The mark is stepped over only when a word scalar follows directly, and then the run goes
      // on: "don't" is one word, "dogs'" loses its mark, and two marks in a row split the word.
      if (j + 1 < n && (scalars[j] == kApostrophe || scalars[j] == kRightQuote) && isWord(scalars[j + 1])) {
        ++j;
        continue;
      }
      break;
    }
    out.push_back(scalars.substr(i, j - i));
    i = j;
  }
  return out;
}

std::size_t emoji(const std::u32string& scalars) {
  return static_cast<std::size_t>(std::count_if(scalars.begin(), scalars.end(), [](char32_t c) {
    // This counts scalars, not pictures: a flag made of two regional indicators counts as 2.
    return c > 0x1F000 || u_charType(static_cast<UChar32>(c)) == U_OTHER_SYMBOL;
  }));
}

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& word : tokenScalars(scalars(text))) {
    out.push_back(utf8(word));
  }
  return out;
}

Features timingFeatures(const Message& message) {
  Features out;
  out["hour"] = std::to_string(hour(message.ts));
  // A message without a gap gets a value of its own instead of a bin.
  out["gap"] = message.gap ? bin(*message.gap, kGapEdges) : "none";
  out["burstlen"] = capped(message.burstlen, 5);
  out["pos"] = capped(message.pos, 3);
  return out;
}

namespace {

// `toks` must be the tokens of the same `text`: the word count and mean length come from them,
// everything else from the text as written.
Features styleOf(const std::u32string& text, const std::vector<std::u32string>& toks) {
  const auto n = static_cast<double>(text.size());

  double tokenLength = 0;
  for (const auto& token : toks) {
    // An address adds the three scalars of "url" here, not its full length, though "chars" counts
    // all of it.
    tokenLength += static_cast<double>(token.size());
  }
  std::size_t letters = 0;
  std::size_t lowercase = 0;
  std::size_t punct = 0;
  std::size_t cyrillic = 0;
  std::size_t ascii = 0;
  std::size_t lineFeeds = 0;
  std::size_t digits = 0;
  std::optional<char32_t> firstLetter;
  for (char32_t c : text) {
    if (isLetter(c)) {
      ++letters;
      // Counted among letters only, so the share for "lower" cannot exceed 1.
      lowercase += has(static_cast<UChar32>(c), UCHAR_LOWERCASE) ? 1 : 0;
      if (!firstLetter) {
        firstLetter = c;
      }
    }
    punct += isPunct(c) ? 1 : 0;
    cyrillic += c >= 0x0400 && c <= 0x04FF ? 1 : 0;
    ascii += (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ? 1 : 0;
    lineFeeds += c == U'\n' ? 1 : 0;
    digits += u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER ? 1 : 0;
  }

  Features out;
  out["chars"] = bin(n, kCharsEdges);
  out["words"] = bin(static_cast<double>(toks.size()), kWordsEdges);
  out["wordlen"] = bin(toks.empty() ? 0.0 : tokenLength / static_cast<double>(toks.size()), kWordlenEdges);
  // Text without letters takes 0.5, which lies below the first edge and gives "0"; the choice also
  // avoids dividing zero by zero.
  out["lower"] = bin(letters == 0 ? 0.5 : static_cast<double>(lowercase) / static_cast<double>(letters), kLowerEdges);
  out["punct"] = bin(text.empty() ? 0.0 : static_cast<double>(punct) / n, kPunctEdges);
  // Without Cyrillic or ASCII letters the share would be 0 / 0, so such text gets the same "0" as
  // text in ASCII letters alone. Purely Cyrillic text has share 1 and gives "4".
  out["cyr"] = cyrillic + ascii == 0
                   ? "0"
                   : bin(static_cast<double>(cyrillic) / static_cast<double>(cyrillic + ascii), kCyrEdges);
  out["emoji"] = std::to_string(std::min<std::size_t>(emoji(text), 2));
  out["q"] = questions(text);
  out["excl"] = contains(text, U'!') ? "y" : "n";
  out["nl"] = std::to_string(std::min<std::size_t>(lineFeeds, 3));
  out["apos"] = apostrophes(text);
  // The first letter decides, not the first scalar: "1. Hello" gives "y".
  out["cap"] = firstLetter && has(static_cast<UChar32>(*firstLetter), UCHAR_UPPERCASE) ? "y" : "n";
  out["end"] = ending(text);
  out["tick"] = contains(text, U'`') ? "y" : "n";
  out["url"] = hasAddress(text) ? "y" : "n";
  out["digit"] = std::to_string(std::min<std::size_t>(digits, 2));
  // A hyphen counts only between spaces, so "well-known" gives "n".
  out["dash"] = contains(text, 0x2014) || text.find(U" - ") != std::u32string::npos ? "y" : "n";
  return out;
}

}  // namespace

Features styleFeatures(std::string_view text) {
  const std::u32string read = scalars(text);
  return styleOf(read, tokenScalars(read));
}

Reading read(const Message& message) {
  Reading out;
  // Timing comes first, so an unusable time throws before any text is taken apart.
  out.features = timingFeatures(message);
  const std::u32string text = scalars(message.text);
  const std::vector<std::u32string> toks = tokenScalars(text);
  // merge moves only keys not yet present; the timing and style names do not overlap, so every
  // style feature gets across.
  out.features.merge(styleOf(text, toks));
  out.tokens.reserve(toks.size());
  for (const auto& token : toks) {
    out.tokens.push_back(utf8(token));
  }
  return out;
}

Features features(const Message& message) { return read(message).features; }

}  // namespace vellacort::service::Scoring
