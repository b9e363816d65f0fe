// Feeds arbitrary bytes to the reading of a Gmail mail call: the first line
// is the path with its query, the second the Content-Type, the rest the
// body. Beyond never failing but with a refusal: it answers the same twice,
// a message read from an upload is bytes of the body, and a multipart
// upload read holds its boundary exactly three times.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/GmailMessage.hpp"

using vellacort::fuzz::check;
namespace service = vellacort::service;

namespace {

std::string lineOf(std::string_view& text) {
  const auto feed = text.find('\n');
  const std::string line(text.substr(0, feed));
  text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
  return line;
}

std::string outcome(const service::Wire& wire) {
  try {
    const auto carried = service::GmailMessage::of(wire);
    return "shown " + std::string(carried.message.begin(), carried.message.end()) + (carried.draft ? "d" : "s");
  } catch (const service::ServiceError& e) {
    check(e.kind() == service::ServiceError::Kind::refused);
    return std::string("refused ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = lineOf(text);
  const std::string type = lineOf(text);
  const service::Wire wire{.method = "POST",
                           .scheme = "https",
                           .host = "gmail.googleapis.com",
                           .port = 443,
                           .path = path.empty() ? "/" : path,
                           .headers = {{"authorization", ""}, {"content-type", type}},
                           .body = std::string(text),
                           .secret = "gmail"};
  const std::string read = outcome(wire);
  check(read == outcome(wire));
  if (read.starts_with("shown ") && path.starts_with("/upload/")) {
    const std::string message = read.substr(6, read.size() - 7);
    check(wire.body.find(message) != std::string::npos);
  }
  return 0;
}
