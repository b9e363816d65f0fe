#include "service/client/LongLineId.hpp"

#include "kit/JsonReader.hpp"

namespace vellacort::service::LongLineId {
namespace {

using nlohmann::json;

constexpr std::size_t npos = std::string_view::npos;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isNumberByte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Ahead walks the start of a line forward.
class Ahead {
 public:
  explicit Ahead(std::string_view text) : text_(text) {}

  json id() {
    blanks();
    if (!take('{')) {
      return nullptr;
    }
    for (;;) {
      blanks();
      const std::size_t keyAt = at_;
      if (!string()) {
        return nullptr;
      }
      const std::string_view key = text_.substr(keyAt, at_ - keyAt);
      blanks();
      if (!take(':')) {
        return nullptr;
      }
      blanks();
      const std::size_t valueAt = at_;
      if (!value()) {
        return nullptr;  // it runs past what was kept
      }
      const std::string_view token = text_.substr(valueAt, at_ - valueAt);
      blanks();
      // A value counts only once what follows it shows it ended.
      if (at_ >= text_.size() || (text_[at_] != ',' && text_[at_] != '}')) {
        return nullptr;
      }
      if (key == "\"id\"") {
        return asId(token);
      }
      if (!take(',')) {
        return nullptr;
      }
    }
  }

  // asId reads a value's text as an id: a string or a number within a
  // double's range, as the bridge reads every message; anything else is no
  // id.
  static json asId(std::string_view token) {
    try {
      json value = kit::JsonReader::read(token, {.maxDepth = 1, .anyValue = true});
      return value.is_string() || value.is_number() ? value : json(nullptr);
    } catch (const kit::JsonReadError&) {
      return nullptr;
    } catch (const json::exception&) {
      return nullptr;
    }
  }

 private:
  void blanks() {
    while (at_ < text_.size() && isBlank(text_[at_])) {
      ++at_;
    }
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // string passes one string, its quotes included.
  bool string() {
    if (!take('"')) {
      return false;
    }
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\') {
        ++at_;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }

  // value passes one value of any kind; false when it does not end here.
  bool value() {
    if (at_ >= text_.size()) {
      return false;
    }
    if (text_[at_] == '"') {
      return string();
    }
    if (text_[at_] == '{' || text_[at_] == '[') {
      std::size_t depth = 0;
      while (at_ < text_.size()) {
        const char c = text_[at_];
        if (c == '"') {
          if (!string()) {
            return false;
          }
          continue;
        }
        ++at_;
        depth += c == '{' || c == '[' ? 1 : 0;
        if (c == '}' || c == ']') {
          if (--depth == 0) {
            return true;
          }
        }
      }
      return false;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && !isBlank(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']') {
      ++at_;
    }
    return at_ > start && at_ < text_.size();
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// withoutBlanks is where `text` ends once the blanks before `end` are
// taken off.
std::size_t withoutBlanks(std::string_view text, std::size_t end) {
  while (end > 0 && isBlank(text[end - 1])) {
    --end;
  }
  return end;
}

// openingQuote is where the string that ends with the quote at `close`
// opens, or npos when the opening is not in `text`: inside a string only an
// escaped quote stands, one after an odd run of backslashes, and a run that
// reaches the start of what was kept cannot be counted.
std::size_t openingQuote(std::string_view text, std::size_t close) {
  std::size_t at = close;
  while (at > 0) {
    --at;
    if (text[at] != '"') {
      continue;
    }
    std::size_t slashes = 0;
    while (slashes < at && text[at - 1 - slashes] == '\\') {
      ++slashes;
    }
    if (slashes == at) {
      return npos;
    }
    if (slashes % 2 == 0) {
      return at;
    }
  }
  return npos;
}

// fromTheEnd is the id when it is the line's last top-level member.
json fromTheEnd(std::string_view text) {
  std::size_t end = withoutBlanks(text, text.size());
  if (end == 0 || text[end - 1] != '}') {
    return nullptr;
  }
  end = withoutBlanks(text, end - 1);
  if (end == 0) {
    return nullptr;
  }
  std::size_t start = end;
  if (text[end - 1] == '"') {
    start = openingQuote(text, end - 1);
    if (start == npos) {
      return nullptr;
    }
  } else {
    while (start > 0 && isNumberByte(text[start - 1])) {
      --start;
    }
  }
  if (start == end) {
    return nullptr;
  }
  const std::string_view token = text.substr(start, end - start);
  std::size_t at = withoutBlanks(text, start);
  if (at == 0 || text[at - 1] != ':') {
    return nullptr;
  }
  at = withoutBlanks(text, at - 1);
  if (at < 4 || text.substr(at - 4, 4) != "\"id\"" || openingQuote(text, at - 1) != at - 4) {
    return nullptr;
  }
  at = withoutBlanks(text, at - 4);
  if (at == 0 || (text[at - 1] != ',' && text[at - 1] != '{')) {
    return nullptr;
  }
  return Ahead::asId(token);
}

}  // namespace

json of(std::string_view head, std::string_view tail) {
  json id = Ahead(head).id();
  return id.is_null() ? fromTheEnd(tail) : id;
}

}  // namespace vellacort::service::LongLineId
