#include "service/broker/Mime.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>

#include "kit/Utf8.hpp"

// Implementation details: charsets. The single-byte charsets the reader
// knows are decoded through a 256-entry table per charset, built once from
// ICU's converters, which also says which bytes a charset refuses. UTF-8 is
// read with the kit's scalar walk, each ill-formed part one U+FFFD, as
// everywhere else in this system.

namespace vellacort::service {
namespace {

constexpr std::size_t npos = std::string_view::npos;
using Bytes = std::vector<std::uint8_t>;

enum class Charset { utf8, ascii, latin1, cp1252, unknown };

struct ByteTable {
  std::array<char32_t, 256> scalar{};
  std::array<bool, 256> refused{};
  bool refusesAny = false;
};

ByteTable makeTable(const char* icuName) {
  ByteTable table;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(icuName, &status), &ucnv_close);
  if (U_SUCCESS(status)) {
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  for (int byte = 0; byte < 256; ++byte) {
    bool decoded = false;
    if (converter != nullptr && U_SUCCESS(status)) {
      const char in = static_cast<char>(byte);
      UChar out[4];
      UErrorCode one = U_ZERO_ERROR;
      ucnv_reset(converter.get());
      const int32_t length = ucnv_toUChars(converter.get(), out, 4, &in, 1, &one);
      if (U_SUCCESS(one) && length == 1 && !U16_IS_SURROGATE(out[0])) {
        table.scalar[byte] = out[0];
        decoded = true;
      }
    }
    if (!decoded) {
      // Without ICU's data nothing but ASCII is trusted: a byte this build
      // cannot read is never shown as a guess.
      if (byte < 0x80) {
        table.scalar[byte] = static_cast<char32_t>(byte);
      } else {
        table.scalar[byte] = 0xFFFD;
        table.refused[byte] = true;
        table.refusesAny = true;
      }
    }
  }
  return table;
}

const ByteTable& tableOf(Charset charset) {
  static const ByteTable ascii = makeTable("US-ASCII");
  static const ByteTable latin1 = makeTable("ISO-8859-1");
  static const ByteTable cp1252 = makeTable("cp1252");
  switch (charset) {
    case Charset::ascii:
      return ascii;
    case Charset::cp1252:
      return cp1252;
    default:
      return latin1;
  }
}

bool isSingleByte(Charset charset) {
  return charset == Charset::ascii || charset == Charset::latin1 || charset == Charset::cp1252;
}

void appendScalar(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// utf8 reads `bytes` as UTF-8, each ill-formed part one U+FFFD.
std::string utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  kit::Utf8::forEachScalar(bytes, [&](char32_t, std::string_view scalar) { out.append(scalar); });
  return out;
}

// decodeBytes reads `bytes` in `charset`. A byte the charset refuses is
// U+FFFD when `substitute`, else the whole text is nothing.
std::optional<std::string> decodeBytes(std::span<const std::uint8_t> bytes, Charset charset, bool substitute) {
  if (charset == Charset::utf8) {
    return utf8(asText(bytes));
  }
  if (!isSingleByte(charset)) {
    return std::nullopt;
  }
  const ByteTable& table = tableOf(charset);
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    if (table.refused[byte]) {
      if (!substitute) {
        return std::nullopt;
      }
      appendScalar(out, 0xFFFD);
    } else {
      appendScalar(out, table.scalar[byte]);
    }
  }
  return out;
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// lower is Unicode's lower case of `text` (its root-locale full mapping).
std::string lower(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return out;
  }
  const std::string wellFormed = utf8(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(wellFormed);
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool onlyBlanks(std::string_view text) { return text.find_first_not_of(" \t") == npos; }

bool onlyWhiteSpace(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    const char32_t scalar = kit::Utf8::next(text, at, length);
    if (!u_isUWhiteSpace(static_cast<UChar32>(scalar))) {
      return false;
    }
    at += length;
  }
  return true;
}

// Line is one line of a message: [start, end) without its line break;
// `next` is where the following line starts.
struct Line {
  std::size_t start;
  std::size_t end;
  std::size_t next;
};

Line lineAt(std::span<const std::uint8_t> data, std::size_t at) {
  std::size_t end = at;
  while (end < data.size() && data[end] != '\n') {
    ++end;
  }
  if (end == data.size()) {
    return {at, end, end};
  }
  const std::size_t next = end + 1;
  if (end > at && data[end - 1] == '\r') {
    --end;
  }
  return {at, end, next};
}

Charset textCharset(std::string_view lowered) {
  if (lowered == "utf-8" || lowered == "utf8") {
    return Charset::utf8;
  }
  if (lowered == "ascii" || lowered == "us-ascii") {
    return Charset::ascii;
  }
  if (lowered == "iso-8859-1" || lowered == "latin-1" || lowered == "latin1" || lowered == "l1") {
    return Charset::latin1;
  }
  if (lowered == "windows-1252" || lowered == "cp1252") {
    return Charset::cp1252;
  }
  return Charset::unknown;
}

// wordCharset is the charset of an encoded word: the same names, except
// that "l1" is not one of them and a name it does not know reads as UTF-8.
Charset wordCharset(std::string_view lowered) {
  const Charset charset = lowered == "l1" ? Charset::unknown : textCharset(lowered);
  return charset == Charset::unknown ? Charset::utf8 : charset;
}

int sextet(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

// fromSextets decodes Base64 digits whose count leaves no remainder of 1:
// a last group of two or three digits is one or two bytes, and bits left
// over in it are ignored.
Bytes fromSextets(std::span<const std::uint8_t> digits) {
  Bytes out;
  out.reserve(digits.size() / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= digits.size(); i += 4) {
    const std::uint32_t group = static_cast<std::uint32_t>(digits[i]) << 18 |
                                static_cast<std::uint32_t>(digits[i + 1]) << 12 |
                                static_cast<std::uint32_t>(digits[i + 2]) << 6 | digits[i + 3];
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }
  const std::size_t left = digits.size() - i;
  if (left >= 2) {
    out.push_back(static_cast<std::uint8_t>(digits[i] << 2 | digits[i + 1] >> 4));
  }
  if (left == 3) {
    out.push_back(static_cast<std::uint8_t>(digits[i + 1] << 4 | digits[i + 2] >> 2));
  }
  return out;
}

bool isHex(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::uint8_t hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<std::uint8_t>(c - 'a' + 10);
  }
  return static_cast<std::uint8_t>(c - 'A' + 10);
}

// QuotedPrintableWalk reads quoted-printable bytes one token at a time and
// says where each output byte came from, so the encoded-word decoder can
// ask about a tail of a text without decoding it again.
template <typename Emit>
void walkQuotedPrintable(std::span<const std::uint8_t> data, Emit&& emit) {
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t c = data[i];
    if (c != '=') {
      emit(i, c);
      ++i;
      continue;
    }
    if (i + 1 == data.size()) {
      return;
    }
    const std::uint8_t after = data[i + 1];
    if (after == '\r') {
      i += 2;
      if (i < data.size() && data[i] == '\n') {
        ++i;
      }
      continue;
    }
    if (after == '\n') {
      i += 2;
      continue;
    }
    if (i + 2 < data.size() && isHex(after) && isHex(data[i + 2])) {
      emit(i, static_cast<std::uint8_t>(hexValue(after) << 4 | hexValue(data[i + 2])));
      i += 3;
      continue;
    }
    emit(i, c);
    ++i;
  }
}

// qBytes are the bytes of a Q-encoded text: "_" is a space, then the text
// is quoted-printable.
Bytes qBytes(std::string_view encoded) {
  Bytes spaced(encoded.begin(), encoded.end());
  for (auto& c : spaced) {
    if (c == '_') {
      c = ' ';
    }
  }
  return QuotedPrintable::decode(spaced);
}

// Encoded is an encoded word's pieces: its charset and encoding checked,
// its text not yet decoded.
struct Encoded {
  Charset charset;
  char encoding;  // 'B' or 'Q'
  std::string_view text;
};

// pieces reads "charset?encoding?text" (the word without its "=?" and
// "?="), or gives nothing when the word can never decode.
std::optional<Encoded> pieces(std::string_view charsetPiece, std::string_view encodingPiece, std::string_view text) {
  const std::string charset = lower(charsetPiece.substr(0, charsetPiece.find('*')));
  if (charset.empty() || encodingPiece.size() != 1) {
    return std::nullopt;
  }
  char encoding = encodingPiece[0];
  if (encoding == 'b' || encoding == 'q') {
    encoding = static_cast<char>(encoding - 'a' + 'A');
  }
  if (encoding != 'B' && encoding != 'Q') {
    return std::nullopt;
  }
  return Encoded{wordCharset(charset), encoding, text};
}

std::optional<std::string> decodeEncoded(const Encoded& word) {
  const Bytes bytes = word.encoding == 'B' ? Base64::lenient(word.text) : qBytes(word.text);
  return decodeBytes(bytes, word.charset, false);
}

// Next finds a pattern at or after a position that never moves back, each
// byte of the text looked at about once over all calls.
class Next {
 public:
  Next(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}

  std::size_t at(std::size_t from) {
    if (!known_ || (found_ != npos && found_ < from)) {
      found_ = text_.find(pattern_, from);
      known_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view pattern_;
  bool known_ = false;
  std::size_t found_ = npos;
};

// Refusals answers, without decoding again, whether the encoded text of a
// word that ends at one "?=" holds a byte its charset refuses. Every word
// the decoder tries that ends at the same "?=" has an encoded text that is
// a tail of the first one's, and each tail starts just after a "?", which
// no Q token and no Base64 digit spans; so one walk per charset (and, for
// Base64, per grouping of digits) over the longest text answers for every
// tail. Without it a header of many failing words sharing one far "?="
// would be decoded again from each of them: quadratic time.
class Refusals {
 public:
  explicit Refusals(std::string_view text) : text_(text) {}

  // fails says whether the word whose encoded text is [from, end) fails
  // to decode in `word.charset`. Calls come with `end` never decreasing
  // and, for one `end`, `from` never decreasing.
  bool fails(std::size_t from, std::size_t end, const Encoded& word) {
    const ByteTable& table = tableOf(word.charset);
    if (!isSingleByte(word.charset) || !table.refusesAny) {
      return false;
    }
    if (end != end_) {
      end_ = end;
      from_ = from;
      perCharset_ = {};
      digitsKnown_ = false;
    }
    Answers& answers = perCharset_[static_cast<std::size_t>(word.charset)];
    if (word.encoding == 'Q') {
      if (!answers.qKnown) {
        answers.qLastRefused = lastRefusedQ(table);
        answers.qKnown = true;
      }
      return answers.qLastRefused != npos && answers.qLastRefused >= from;
    }
    if (!digitsKnown_) {
      digitsAt_.clear();
      for (std::size_t i = from_; i < end_; ++i) {
        if (sextet(static_cast<std::uint8_t>(text_[i])) >= 0) {
          digitsAt_.push_back(i);
        }
      }
      digitsKnown_ = true;
    }
    // The digits of this tail are the last `count` of the longest text's.
    const std::size_t total = digitsAt_.size();
    const auto firstDigit = std::lower_bound(digitsAt_.begin(), digitsAt_.end(), from);
    const std::size_t count = static_cast<std::size_t>(digitsAt_.end() - firstDigit);
    const std::size_t start = total - count;
    const std::size_t rest = count % 4;
    Grid& grid = answers.grids[rest];
    if (!grid.known) {
      grid = lastRefusedB(table, rest);
    }
    return grid.tailRefused || (grid.lastGroupRefused != npos && grid.lastGroupRefused >= start);
  }

 private:
  // Grid is the answer for all tails whose digit count leaves one
  // remainder: they group their digits alike from the end.
  struct Grid {
    bool known = false;
    bool tailRefused = false;
    std::size_t lastGroupRefused = npos;  // digit index where the last refused group starts
  };
  struct Answers {
    bool qKnown = false;
    std::size_t qLastRefused = npos;  // text index of the last token giving a refused byte
    std::array<Grid, 4> grids{};
  };

  std::size_t lastRefusedQ(const ByteTable& table) const {
    Bytes spaced(text_.begin() + static_cast<std::ptrdiff_t>(from_), text_.begin() + static_cast<std::ptrdiff_t>(end_));
    for (auto& c : spaced) {
      if (c == '_') {
        c = ' ';
      }
    }
    std::size_t last = npos;
    walkQuotedPrintable(spaced, [&](std::size_t at, std::uint8_t byte) {
      if (table.refused[byte]) {
        last = from_ + at;
      }
    });
    return last;
  }

  std::uint8_t digitAt(std::size_t index) const {
    return static_cast<std::uint8_t>(sextet(static_cast<std::uint8_t>(text_[digitsAt_[index]])));
  }

  bool refusedIn(const ByteTable& table, std::size_t first, std::size_t count) const {
    std::array<std::uint8_t, 4> digits{};
    for (std::size_t i = 0; i < count; ++i) {
      digits[i] = digitAt(first + i);
    }
    for (const std::uint8_t byte : fromSextets(std::span(digits.data(), count))) {
      if (table.refused[byte]) {
        return true;
      }
    }
    return false;
  }

  Grid lastRefusedB(const ByteTable& table, std::size_t rest) const {
    Grid grid;
    grid.known = true;
    const std::size_t total = digitsAt_.size();
    // A lone last digit is dropped; two or three make a short last group.
    const std::size_t groupsEnd = total - rest;
    if (rest >= 2) {
      grid.tailRefused = refusedIn(table, groupsEnd, rest);
    }
    for (std::size_t groupEnd = groupsEnd; groupEnd >= 4; groupEnd -= 4) {
      if (refusedIn(table, groupEnd - 4, 4)) {
        grid.lastGroupRefused = groupEnd - 4;
        break;
      }
    }
    return grid;
  }

  std::string_view text_;
  std::size_t end_ = npos;
  std::size_t from_ = 0;
  std::array<Answers, 5> perCharset_{};
  bool digitsKnown_ = false;
  std::vector<std::size_t> digitsAt_;
};

}  // namespace

MIMEPart MIMEPart::parse(std::span<const std::uint8_t> data, int depth) {
  MIMEPart part;
  part.depth = depth;
  std::optional<Header> current;
  const auto flush = [&] {
    if (current) {
      part.headers.push_back(std::move(*current));
      current.reset();
    }
  };
  const auto payloadFrom = [&](std::size_t at) {
    part.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  };
  std::size_t at = 0;
  while (at < data.size()) {
    const Line line = lineAt(data, at);
    const std::string_view raw = asText(data.subspan(line.start, line.end - line.start));
    if (raw.empty()) {
      flush();
      payloadFrom(line.next);
      return part;
    }
    if (raw[0] == ' ' || raw[0] == '\t') {
      if (current) {
        current->value += utf8(raw);
      }
      at = line.next;
      continue;
    }
    flush();
    const auto colon = raw.find(':');
    if (colon == npos) {
      payloadFrom(at);
      return part;
    }
    const std::string_view name = raw.substr(0, colon);
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x21 || byte > 0x7E) {
        payloadFrom(at);
        return part;
      }
    }
    std::string_view value = raw.substr(colon + 1);
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
    current = Header{std::string(name), utf8(value)};
    at = line.next;
  }
  flush();
  return part;
}

std::optional<std::string> MIMEPart::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& header : headers) {
    if (lower(header.name) == wanted) {
      return header.value;
    }
  }
  return std::nullopt;
}

MIMEPart::ContentType MIMEPart::contentType() const {
  ContentType plain{"text", "plain", {}};
  const auto value = header("content-type");
  if (!value) {
    return plain;
  }
  std::vector<std::string_view> pieces;
  std::string_view rest = *value;
  while (true) {
    const auto semicolon = rest.find(';');
    pieces.push_back(rest.substr(0, semicolon));
    if (semicolon == npos) {
      break;
    }
    rest.remove_prefix(semicolon + 1);
  }
  const std::string media = lower(trimBlanks(pieces[0]));
  const auto slash = media.find('/');
  if (slash == npos || slash == 0 || slash + 1 == media.size()) {
    return plain;
  }
  ContentType type{media.substr(0, slash), media.substr(slash + 1), {}};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const auto equals = piece.find('=');
    if (equals == npos || equals == 0 || equals + 1 == piece.size()) {
      continue;
    }
    std::string_view parameter = trimBlanks(piece.substr(equals + 1));
    if (parameter.size() >= 2 && parameter.front() == '"' && parameter.back() == '"') {
      parameter = parameter.substr(1, parameter.size() - 2);
    }
    type.params[lower(trimBlanks(piece.substr(0, equals)))] = std::string(parameter);
  }
  return type;
}

bool MIMEPart::isAttachment() const {
  return lower(trimBlanks(header("content-disposition").value_or(""))).starts_with("attachment");
}

std::vector<MIMEPart> MIMEPart::parts() const {
  std::vector<MIMEPart> out;
  if (depth >= kMaxDepth) {
    return out;
  }
  const ContentType type = contentType();
  const auto boundary = type.params.find("boundary");
  if (type.type != "multipart" || boundary == type.params.end() || boundary->second.empty()) {
    return out;
  }
  const std::string delimiter = "--" + boundary->second;
  const std::span<const std::uint8_t> data(payload);
  // Whether a part is open, and where it starts. (Two plain values: gcc 12
  // at -O2 misreads an optional index as uninitialised.)
  bool open = false;
  std::size_t opened = 0;
  std::size_t at = 0;
  while (at < data.size()) {
    const Line line = lineAt(data, at);
    const std::string_view text = asText(data.subspan(line.start, line.end - line.start));
    if (text.starts_with(delimiter)) {
      const std::string_view after = text.substr(delimiter.size());
      const bool closing = after.starts_with("--") && onlyBlanks(after.substr(2));
      if (closing || onlyBlanks(after)) {
        if (open) {
          std::size_t end = line.start;
          if (end > opened && data[end - 1] == '\n') {
            --end;
            if (end > opened && data[end - 1] == '\r') {
              --end;
            }
          }
          out.push_back(parse(data.subspan(opened, end - opened), depth + 1));
          if (out.size() == kMaxParts) {
            return out;
          }
        }
        open = !closing;
        opened = line.next;
      }
    }
    at = line.next;
  }
  return out;
}

std::vector<std::uint8_t> MIMEPart::decodedPayload() const {
  const std::string encoding = lower(trimBlanks(header("content-transfer-encoding").value_or("")));
  if (encoding == "base64") {
    return Base64::lenient(utf8(asText(payload)));
  }
  if (encoding == "quoted-printable") {
    return QuotedPrintable::decode(payload);
  }
  return payload;
}

std::optional<std::string> MIMEPart::textContent() const {
  const auto params = contentType().params;
  const auto charset = params.find("charset");
  return decodeBytes(decodedPayload(), textCharset(lower(charset == params.end() ? "ascii" : charset->second)), true);
}

std::optional<MIMEPart> MIMEPart::body(std::string_view subtype) const {
  if (isAttachment()) {
    return std::nullopt;
  }
  const ContentType type = contentType();
  if (type.type == "text") {
    return type.subtype == subtype ? std::optional<MIMEPart>(*this) : std::nullopt;
  }
  if (type.type != "multipart") {
    return std::nullopt;
  }
  const std::vector<MIMEPart> all = parts();
  if (all.empty()) {
    return std::nullopt;
  }
  if (type.subtype == "related") {
    const MIMEPart* chosen = &all.front();
    if (const auto start = type.params.find("start"); start != type.params.end()) {
      for (const auto& part : all) {
        if (part.header("content-id") == start->second) {
          chosen = &part;
          break;
        }
      }
    }
    return chosen->body(subtype);
  }
  for (const auto& part : all) {
    if (auto found = part.body(subtype)) {
      return found;
    }
  }
  return std::nullopt;
}

namespace Base64 {

std::optional<std::vector<std::uint8_t>> urlsafe(std::string_view text) {
  Bytes digits;
  digits.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    const int value = byte == '-' ? 62 : byte == '_' ? 63 : sextet(byte);
    if (value >= 0) {
      digits.push_back(static_cast<std::uint8_t>(value));
    }
  }
  if (digits.size() % 4 == 1) {
    return std::nullopt;
  }
  return fromSextets(digits);
}

std::vector<std::uint8_t> lenient(std::string_view text) {
  Bytes digits;
  digits.reserve(text.size());
  for (const char c : text) {
    const int value = sextet(static_cast<std::uint8_t>(c));
    if (value >= 0) {
      digits.push_back(static_cast<std::uint8_t>(value));
    }
  }
  if (digits.size() % 4 == 1) {
    digits.pop_back();
  }
  return fromSextets(digits);
}

}  // namespace Base64

namespace QuotedPrintable {

std::vector<std::uint8_t> decode(std::span<const std::uint8_t> data) {
  Bytes out;
  out.reserve(data.size());
  walkQuotedPrintable(data, [&](std::size_t, std::uint8_t byte) { out.push_back(byte); });
  return out;
}

}  // namespace QuotedPrintable

namespace RFC2047 {

std::optional<std::string> word(std::string_view text) {
  if (text.size() < 4 || !text.starts_with("=?") || !text.ends_with("?=")) {
    return std::nullopt;
  }
  const std::string_view inner = text.substr(2, text.size() - 4);
  const auto first = inner.find('?');
  if (first == npos) {
    return std::nullopt;
  }
  const auto second = inner.find('?', first + 1);
  if (second == npos) {
    return std::nullopt;
  }
  const auto encoded =
      pieces(inner.substr(0, first), inner.substr(first + 1, second - first - 1), inner.substr(second + 1));
  if (!encoded) {
    return std::nullopt;
  }
  return decodeEncoded(*encoded);
}

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool afterWord = false;
  std::size_t rest = 0;
  // Each search below starts where the last one of its kind ended or
  // later, so the whole decode reads the text a fixed number of times.
  Next questionMark(text, "?");
  Next secondMark(text, "?");
  Next closing(text, "?=");
  Refusals refusals(text);
  while (true) {
    const auto start = text.find("=?", rest);
    if (start == npos) {
      out.append(text.substr(rest));
      return out;
    }
    std::optional<std::string> decoded;
    std::size_t end = npos;
    const auto first = questionMark.at(start + 2);
    const auto second = first == npos ? npos : secondMark.at(first + 1);
    end = second == npos ? npos : closing.at(second + 1);
    if (end != npos) {
      const auto encoded = pieces(text.substr(start + 2, first - start - 2), text.substr(first + 1, second - first - 1),
                                  text.substr(second + 1, end - second - 1));
      if (encoded && !refusals.fails(second + 1, end, *encoded)) {
        decoded = decodeEncoded(*encoded);
      }
    }
    if (!decoded) {
      out.append(text.substr(rest, start + 2 - rest));
      rest = start + 2;
      afterWord = false;
      continue;
    }
    const std::string_view between = text.substr(rest, start - rest);
    if (!afterWord || !onlyWhiteSpace(between)) {
      out.append(between);
    }
    out += *decoded;
    afterWord = true;
    rest = end + 2;
  }
}

}  // namespace RFC2047

}  // namespace vellacort::service
