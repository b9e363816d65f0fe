#include "service/broker/EncodedWords.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "kit/Base64.hpp"
#include "kit/QuotedPrintable.hpp"
#include "kit/Utf8.hpp"
#include "service/broker/Charsets.hpp"

// Implementation details: the scan looks for "=?", then the two "?" that
// end the charset and the encoding, then the "?=" that ends the text. A
// word that fails to decode is left as written and the scan goes on two
// bytes later, so a header of many openings that all fail against one far
// "?=" would, done plainly, search and decode again from each of them:
// quadratic time. Next and Refusals keep every search and every decode
// attempt to one pass over the text.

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

// wordCharset is the charset of an encoded word: the names Charsets knows,
// except that "l1" is not one of them, and a name it does not know reads
// as UTF-8.
Charset wordCharset(std::string_view lowered) {
  const Charset charset = lowered == "l1" ? Charset::unknown : Charsets::named(lowered);
  return charset == Charset::unknown ? Charset::utf8 : charset;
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
// its text not yet decoded.
struct Encoded {
  Charset charset;
  char encoding;  // 'B' or 'Q'
  std::string_view text;
};

// pieces reads "charset?encoding?text" (the word without its "=?" and
// "?="), or gives nothing when the word can never decode.
std::optional<Encoded> pieces(std::string_view charsetPiece, std::string_view encodingPiece, std::string_view text) {
  const std::string charset = Charsets::lower(charsetPiece.substr(0, charsetPiece.find('*')));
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
  const Bytes bytes = word.encoding == 'B' ? kit::Base64::decodeLenient(word.text) : qBytes(word.text);
  return Charsets::decode(bytes, word.charset, false);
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
    const Charsets::Refused* refused = Charsets::refused(word.charset);
    if (refused == nullptr) {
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
        answers.qLastRefused = lastRefusedQ(*refused);
        answers.qKnown = true;
      }
      return answers.qLastRefused != npos && answers.qLastRefused >= from;
    }
    if (!digitsKnown_) {
      digitsAt_.clear();
      for (std::size_t i = from_; i < end_; ++i) {
        if (kit::Base64::isLetter(text_[i])) {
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
      grid = lastRefusedB(*refused, rest);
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

  std::size_t lastRefusedQ(const Charsets::Refused& refused) const {
    std::size_t last = npos;
    const Bytes text = spaced(text_.substr(from_, end_ - from_));
    kit::QuotedPrintable::forEachByte(text, [&](std::size_t at, std::uint8_t byte) {
      if (refused[byte]) {
        last = from_ + at;
      }
    });
    return last;
  }

  // refusedIn says whether the group of `count` digits (two to four) from
  // digit `first` on decodes to a byte `refused` holds.
  bool refusedIn(const Charsets::Refused& refused, std::size_t first, std::size_t count) const {
    std::array<char, 4> digits{};
    for (std::size_t i = 0; i < count; ++i) {
      digits[i] = text_[digitsAt_[first + i]];
    }
    for (const std::uint8_t byte : kit::Base64::decodeLenient(std::string_view(digits.data(), count))) {
      if (refused[byte]) {
        return true;
      }
    }
    return false;
  }

  Grid lastRefusedB(const Charsets::Refused& refused, std::size_t rest) const {
    Grid grid;
    grid.known = true;
    const std::size_t total = digitsAt_.size();
    // A lone last digit is dropped; two or three make a short last group.
    const std::size_t groupsEnd = total - rest;
    if (rest >= 2) {
      grid.tailRefused = refusedIn(refused, groupsEnd, rest);
    }
    for (std::size_t groupEnd = groupsEnd; groupEnd >= 4; groupEnd -= 4) {
      if (refusedIn(refused, groupEnd - 4, 4)) {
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

}  // namespace vellacort::service::EncodedWords
