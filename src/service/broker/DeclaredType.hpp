#pragma once
// DeclaredType holds a presenter to the body the upstream will read. A
// presenter reads a call's body one way (a form, a JSON document), and the
// upstream reads it as its Content-Type declares: a body declared as JSON
// but read here as a form, or declared twice over, would show the person
// one call while the API takes another. So a presenter names the one type
// it reads, and a call that declares any other, declares one twice, or
// names a charset other than UTF-8 is refused with a sentence that says
// what to send instead.
// Pure; callable from any thread.
#include <string>
#include <string_view>

#include "service/broker/Wire.hpp"

namespace vellacort::service::DeclaredType {

// Reader is how a presenter reads a body, in the words of its sentences.
struct Reader {
  std::string_view api;        // who reads the call: "the Graph API"
  std::string_view media;      // the one type read, lower case: "application/x-www-form-urlencoded"
  std::string_view shape;      // what the phone shows of the body: "the form"
  std::string_view otherwise;  // another way to send it, or empty: "or put the parameters in the url's query"
  // Whether a body sent with no Content-Type at all goes out as `media`;
  // when it does not, a body without one is refused (an empty body never is).
  bool untypedReads = false;
};

// require throws ServiceError::refused unless `wire`'s body goes out
// declared as `reader.media`, with no parameter but charset=utf-8, and not
// encoded (refuseEncoded).
void require(const Wire& wire, const Reader& reader);

// refuseEncoded throws ServiceError::refused when `wire` declares a
// Content-Encoding: the API would read the body decoded, and the phone
// reads the bytes as they are sent. `api` names who reads the call.
void refuseEncoded(const Wire& wire, std::string_view api);

}  // namespace vellacort::service::DeclaredType
