// Implementation details: the head is cut into lines at CR LF only; the
// request line is split at runs of spaces, its first piece the method and
// its second the target, whose query is dropped; a header line loses its
// leading colons and splits at its first colon, and only a non-empty
// "content-length" value counts, the last one winning. The head end is
// searched only in bytes not searched before, which finds the same first
// match as a scan from the start without costing quadratic time when a
// peer sends one byte at a time.
#include "service/road/HTTPRequest.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include "crypto/Ascii.hpp"
#include "kit/JsonReader.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"
#include "platform/Decimal.hpp"

namespace vellacort::service {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

}  // namespace

std::optional<std::size_t> HTTPRequest::headEnd(std::span<const std::uint8_t> bytes, std::size_t from) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t at = text.find(kHeadEnd, from);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return at;
}

std::int64_t HTTPRequest::contentLength(std::string_view value) {
  value = kit::Text::trimAsciiBlanks(value);
  if (value.empty()) {
    return 0;
  }
  return platform::Decimal::readSigned(value).value_or(0);
}

HTTPRequest::State HTTPRequest::feed(std::span<const std::uint8_t> bytes) {
  const std::string_view arrived(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (state_ == State::head) {
    buffer_.append(arrived);
    if (buffer_.size() > kMaxBody) {
      buffer_.clear();
      state_ = State::dropped;
      return state_;
    }
    // A match may begin up to three bytes before the new ones.
    const std::size_t from = searched_ >= 3 ? searched_ - 3 : 0;
    const auto at = std::string_view(buffer_).find(kHeadEnd, from);
    if (at == std::string_view::npos) {
      searched_ = buffer_.size();
      return state_;
    }
    std::string rest = buffer_.substr(at + kHeadEnd.size());
    buffer_.resize(at);
    state_ = readHead(buffer_);
    buffer_ = std::move(rest);
    if (state_ != State::body) {
      buffer_.clear();
      return state_;
    }
    if (buffer_.size() >= length_) {
      return finish();
    }
    return state_;
  }
  if (state_ == State::body) {
    buffer_.append(arrived.substr(0, length_ - buffer_.size()));
    if (buffer_.size() >= length_) {
      return finish();
    }
  }
  return state_;
}

HTTPRequest::State HTTPRequest::end() {
  if (state_ == State::head) {
    buffer_.clear();
    state_ = State::dropped;
  } else if (state_ == State::body) {
    finish();
  }
  return state_;
}

HTTPRequest::State HTTPRequest::readHead(std::string_view head) {
  if (!kit::Utf8::isWellFormed(head)) {
    refusal_ = kUnreadable;
    return State::refused;
  }
  const auto all = kit::Text::split(head, "\r\n");
  // The request line's pieces are what stands between runs of spaces.
  auto request = kit::Text::split(all.front(), " ");
  std::erase(request, std::string_view());
  if (request.size() < 2) {
    refusal_ = kUnreadable;
    return State::refused;
  }
  method_ = std::string(request[0]);
  path_ = std::string(request[1].substr(0, request[1].find('?')));

  std::int64_t declared = 0;
  for (std::size_t i = 1; i < all.size(); ++i) {
    std::string_view line = all[i];
    line.remove_prefix(std::min(line.find_first_not_of(':'), line.size()));
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon + 1 == line.size()) {
      continue;
    }
    if (crypto::asciiLower(line.substr(0, colon)) == "content-length") {
      declared = contentLength(line.substr(colon + 1));
    }
  }
  if (declared > static_cast<std::int64_t>(kMaxBody)) {
    refusal_ = kTooLarge;
    return State::refused;
  }
  if (declared < 1) {
    return State::ready;
  }
  length_ = static_cast<std::size_t>(declared);
  return State::body;
}

HTTPRequest::State HTTPRequest::finish() {
  const std::string_view text = std::string_view(buffer_).substr(0, length_);
  nlohmann::json parsed;
  const char* refusal = kNotJson;
  try {
    parsed = kit::JsonReader::read(text, {.duplicateKeys = false});
  } catch (const kit::JsonReadError&) {
    // Read again as any JSON reader would: only then does the refusal say
    // that a key came twice rather than that this is no JSON.
    try {
      kit::JsonReader::read(text);
      refusal = kKeyTwice;
    } catch (const std::exception&) {
      // Not JSON either way.
    }
    parsed = nullptr;
  } catch (const std::exception&) {
    parsed = nullptr;
  }
  buffer_.clear();
  if (!parsed.is_object()) {
    refusal_ = refusal;
    state_ = State::refused;
    return state_;
  }
  body_ = std::move(parsed);
  state_ = State::ready;
  return state_;
}

}  // namespace vellacort::service
