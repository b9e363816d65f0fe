#pragma once
// HTTPRequest reads one phone request off the LAN, as the bytes arrive: the
// head up to the first CR LF CR LF, then as many body bytes as the head's
// "content-length" declares, and the body as a JSON object that names
// each key once. It keeps to the
// small part of HTTP/1.1 the phone speaks: one request, no chunked bodies,
// only "content-length" among the headers, and a hard size limit. It knows
// nothing of sockets, so the listener, the tests and the fuzz target drive
// it alike.
//
// A plain value used by one connection thread at a time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellacort::service {

class HTTPRequest {
 public:
  // kMaxBody bounds both the bytes gathered before the head is complete and
  // the declared body length: a phone's largest call, a sealed approval, is
  // far below it.
  static constexpr std::size_t kMaxBody = 524288;

  // The sentences of a refused request, answered with status 400.
  static constexpr const char* kUnreadable = "unreadable request";
  static constexpr const char* kTooLarge = "that body is too large";
  static constexpr const char* kNotJson = "that is not json";
  // A body naming one key twice is refused whole: of the two values, one
  // reader would keep the first and another the last, and the last was
  // once kept here without a word.
  static constexpr const char* kKeyTwice = "that body names a key twice";

  enum class State {
    head,     // the head is not complete yet
    body,     // the head is read; more body bytes are expected
    ready,    // method, path and body are known
    refused,  // answer 400 with `refusal()`
    dropped,  // close without a reply
  };

  // feed takes bytes that arrived and gives the state after them. Once the
  // request is ready, refused or dropped, further bytes are ignored.
  State feed(std::span<const std::uint8_t> bytes);
  // end says the peer closed, a read failed or the wait ran out: a head that
  // is not complete drops the request, a short body is taken as it is.
  State end();

  State state() const { return state_; }
  const std::string& method() const { return method_; }
  const std::string& path() const { return path_; }
  // body is the request's JSON object; an empty one when none was declared.
  const nlohmann::json& body() const { return body_; }
  const std::string& refusal() const { return refusal_; }

  // headEnd is the offset of the first CR LF CR LF in `bytes` at or after
  // `from`, or nothing.
  static std::optional<std::size_t> headEnd(std::span<const std::uint8_t> bytes, std::size_t from = 0);
  // contentLength reads a "content-length" value: spaces and tabs trimmed,
  // then decimal digits with an optional sign; anything else, and a number
  // beyond 64 bits, is 0.
  static std::int64_t contentLength(std::string_view value);

 private:
  State readHead(std::string_view head);
  State finish();

  State state_ = State::head;
  std::string buffer_;        // the head's bytes so far, then the body's
  std::size_t searched_ = 0;  // bytes of buffer_ already known to hold no head end
  std::size_t length_ = 0;    // the declared body length, once the head is read
  std::string method_;
  std::string path_;
  nlohmann::json body_ = nlohmann::json::object();
  std::string refusal_;
};

}  // namespace vellacort::service
