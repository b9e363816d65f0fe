#include "service/broker/AnswerHead.hpp"

#include "crypto/Ascii.hpp"
#include "kit/Text.hpp"

namespace vellacort::service {
namespace {

// trimmed drops the blanks around a header line's part; the line arrives
// with its line ending, so its end sheds CR and LF too, its start does not.
std::string_view trimmed(std::string_view text) {
  return kit::Text::trimAsciiBlanks(text.substr(0, text.find_last_not_of(" \t\r\n") + 1));
}

bool isCookie(std::string_view lowerName) { return lowerName == "set-cookie" || lowerName == "set-cookie2"; }

// namesACoding is whether a header names a coding of the body: the body is
// answered decoded, so what it said no longer holds.
bool namesACoding(std::string_view lowerName) {
  return lowerName == "content-encoding" || lowerName == "transfer-encoding";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// isInterim is whether a status line opens an interim answer, after which
// libcurl reads another head: any 1xx but 101, after which (unasked for)
// it reads the rest as the body.
bool isInterim(std::string_view statusLine) {
  const auto space = statusLine.find(' ');
  if (space == std::string_view::npos || statusLine.size() < space + 4) {
    return false;
  }
  const std::string_view code = statusLine.substr(space + 1, 3);
  return code[0] == '1' && isDigit(code[1]) && isDigit(code[2]) && code != "101";
}

}  // namespace

bool AnswerHead::take(std::string_view line) {
  if (over_ || codingUnread_) {
    return false;
  }
  // Counted over the whole call, so an endless run of interim answers
  // meets the cap as surely as one long head.
  bytes_ += line.size();
  const bool statusLine = headBegins_ && line.starts_with("HTTP/");
  const bool blank = trimmed(line).empty();
  lines_ += statusLine || blank ? 0 : 1;
  if (bytes_ > caps_.bytes || lines_ > caps_.lines) {
    over_ = true;
    return false;
  }
  if (statusLine) {
    // A new answer begins (after a 100 Continue, say): only the final
    // answer's headers are answered.
    headers_.clear();
    last_ = Last::none;
    headBegins_ = false;
    interim_ = isInterim(line);
    return true;
  }
  headBegins_ = false;
  const bool folded = line.starts_with(' ') || line.starts_with('\t');
  if (blank && !folded) {
    // The end of a head; only an interim answer's is followed by another.
    headBegins_ = interim_;
    interim_ = false;
    last_ = Last::none;
    return true;
  }
  if (folded) {
    switch (last_) {
      case Last::kept: {
        auto& value = headers_[lastHeader_];
        value += ' ';
        value += trimmed(line);
        return true;
      }
      case Last::cookie:
        return true;
      case Last::coding:
        if (blank) {
          return true;
        }
        // libcurl reads a coding from its header's first line alone, so
        // the body would come in a coding nobody names.
        codingUnread_ = true;
        return false;
      case Last::none:
        break;  // read as a line of its own
    }
  }
  last_ = Last::none;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return true;  // noise
  }
  const std::string_view spelled = line.substr(0, colon);
  std::string name = crypto::asciiLower(trimmed(spelled));
  if (namesACoding(name)) {
    if (spelled.size() != name.size()) {
      // Blanks around the name ("Content-Encoding : gzip"): libcurl reads
      // no coding there and passes the body on as it came.
      codingUnread_ = true;
      return false;
    }
    last_ = Last::coding;
    return true;
  }
  if (isCookie(name)) {
    last_ = Last::cookie;
    return true;
  }
  const std::string_view value = trimmed(line.substr(colon + 1));
  auto [entry, fresh] = headers_.try_emplace(name, value);
  if (!fresh) {
    entry->second += ", ";
    entry->second += value;
  }
  lastHeader_ = std::move(name);
  last_ = Last::kept;
  return true;
}

}  // namespace vellacort::service
