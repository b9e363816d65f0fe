#include "service/broker/EncodedWords.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <vector>

#include "kit/Base64.hpp"
#include "kit/QuotedPrintable.hpp"
#include "kit/Utf8.hpp"
#include "service/broker/TextCharset.hpp"

// Implementation details: the scan looks for "=?", then the two "?" that
// end the charset and the encoding, then the "?=" that ends the text. Once
// its charset and encoding are read, a word always decodes (each part its
// charset cannot hold is U+FFFD), so a word that fails, and makes the scan
// go on two bytes later, fails on its short pieces alone; and each search
// starts where the last one of its kind ended or later, so the whole decode
// reads the text a fixed number of times.

namespace vellacort::service::EncodedWords {
namespace {

constexpr std::size_t npos = std::string_view::npos;
using Bytes = std::vector<std::uint8_t>;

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

// spaced is a Q-encoded text with each "_" the space it stands for; what
// is left is quoted-printable.
Bytes spaced(std::string_view encoded) {
  Bytes out(encoded.begin(), encoded.end());
  for (auto& c : out) {
    if (c == '_') {
      c = ' ';
    }
  }
  return out;
}

// qBytes are the bytes of a Q-encoded text.
Bytes qBytes(std::string_view encoded) { return kit::QuotedPrintable::decode(spaced(encoded)); }

// Encoded is an encoded word's pieces: its charset and encoding checked,
// its text not yet decoded. No charset is a charset ICU does not know,
// which is read as UTF-8.
struct Encoded {
  std::optional<TextCharset> charset;
  char encoding;  // 'B' or 'Q'
  std::string_view text;
};

// pieces reads "charset?encoding?text" (the word without its "=?" and
// "?="), or gives nothing when the word can never decode.
std::optional<Encoded> pieces(std::string_view charsetPiece, std::string_view encodingPiece, std::string_view text) {
  const std::string_view charset = charsetPiece.substr(0, charsetPiece.find('*'));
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
  return Encoded{TextCharset::named(charset), encoding, text};
}

std::string decodeEncoded(const Encoded& word) {
  const Bytes bytes = word.encoding == 'B' ? kit::Base64::decodeLenient(word.text) : qBytes(word.text);
  if (!word.charset) {
    return kit::Utf8::wellFormed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return word.charset->lenient(bytes);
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

}  // namespace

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
      if (encoded) {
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

}  // namespace vellacort::service::EncodedWords
