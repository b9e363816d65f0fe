#pragma once
// Failures turns any error the phone side meets (a request check, a signer,
// the network, the cloud, an OAuth sign-in) into one plain sentence for the person, with the
// error's own text kept apart as a detail. A person's cancelled signing is
// told apart: its sentence is empty and it carries its own flag, so the app
// shows nothing. Components raise typed errors with lower-case texts; this
// is the one place that words them for a person.
// Pure; callable from any thread.
#include <exception>
#include <string>
#include <string_view>

#include "phone/RequestError.hpp"
#include "phone/SignerError.hpp"
#include "phone/URLError.hpp"

namespace vellacort::phone {

struct Failure {
  std::string sentence;         // what the person is told; empty for a cancellation
  std::string detail;           // the error's own description
  bool isCancellation = false;  // a signing the person cancelled

  bool operator==(const Failure&) const = default;
};

namespace Failures {

// of gives the failure for any error.
Failure of(const std::exception& error);

// finish makes a sentence of `text`: trimmed, its first character in upper
// case and a full stop at the end; "The daemon refused." for a blank text.
std::string finish(std::string_view text);

// sentence words a request or road error, and a failed exchange.
std::string sentence(const RequestError& error);
std::string sentence(const URLError& error);

// signing gives the failure of a signer error; `raw` becomes its detail.
Failure signing(const SignerError& error, std::string_view raw);

}  // namespace Failures
}  // namespace vellacort::phone
