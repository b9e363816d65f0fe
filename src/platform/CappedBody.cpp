/*
 * Counts a transfer's body against a cap as libcurl delivers it, handing pieces to keep and
 * returning 0 to stop the transfer.
 */
#include "platform/CappedBody.hpp"

#include <utility>

namespace vellacort::platform {

CappedBody::CappedBody(std::uint64_t cap, Crossing crossing, Keep keep)
    : cap_(cap), crossing_(crossing), keep_(std::move(keep)) {}

CURLcode CappedBody::attach(CURL* handle) {
  const CURLcode set = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  return set != CURLE_OK ? set : curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
}

std::size_t CappedBody::onBody(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  auto* body = static_cast<CappedBody*>(context);
  const std::size_t bytes = size * count;
  // kept_ never exceeds cap_, so the subtraction cannot wrap.
  const std::uint64_t room = body->cap_ - body->kept_;
  const bool crosses = bytes > room;
  if (crosses && body->crossing_ == Crossing::dropped) {
    body->over_ = true;
    return 0;
  }
  // With cap 10 and 8 kept, a 5-byte piece is cut to 2; with no room left, keep gets an empty
  // piece.
  const std::size_t taken = crosses ? static_cast<std::size_t>(room) : bytes;
  try {
    if (!body->keep_(std::string_view(data, taken))) {
      body->failed_ = true;
      return 0;
    }
  } catch (...) {
    body->failed_ = true;
    return 0;
  }
  // Reached only once keep has accepted the piece.
  body->kept_ += taken;
  if (crosses) {
    body->over_ = true;
    return 0;
  }
  return bytes;
}

}  // namespace vellacort::platform
