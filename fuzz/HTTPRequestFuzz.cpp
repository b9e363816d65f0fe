// Feeds arbitrary bytes to the LAN listener's request reader, in pieces
// whose sizes the input's first byte picks, then ends the request. The
// reader must always settle (ready, refused or dropped), a ready request
// must carry a JSON object body and a method and path without spaces, a
// refusal must be one of the three sentences, and a request that stays
// within the size limit must come out the same however it was split.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Check.hpp"
#include "service/road/HTTPRequest.hpp"

using vellacort::fuzz::check;
using vellacort::service::HTTPRequest;

namespace {

HTTPRequest read(std::span<const std::uint8_t> bytes, std::size_t piece) {
  HTTPRequest request;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    request.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
  }
  request.end();
  return request;
}

bool settled(const HTTPRequest& request) {
  switch (request.state()) {
    case HTTPRequest::State::ready:
      return request.body().is_object() && !request.method().empty() &&
             request.method().find(' ') == std::string::npos && request.path().find(' ') == std::string::npos &&
             request.path().find('?') == std::string::npos;
    case HTTPRequest::State::refused:
      return request.refusal() == HTTPRequest::kUnreadable || request.refusal() == HTTPRequest::kTooLarge ||
             request.refusal() == HTTPRequest::kNotJson;
    case HTTPRequest::State::dropped:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = 1 + data[0] % 64;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const HTTPRequest split = read(bytes, piece);
  const HTTPRequest whole = read(bytes, bytes.size() + 1);
  check(settled(split) && settled(whole));
  check(bytes.size() > HTTPRequest::kMaxBody ||
        (split.state() == whole.state() && split.method() == whole.method() && split.path() == whole.path() &&
         split.body() == whole.body() && split.refusal() == whole.refusal()));
  return 0;
}
