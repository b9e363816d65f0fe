/*
 * Builds each error through a named factory that ties a case to its description and, for three of
 * the cases, a payload. The other four have fixed wording and an empty payload.
 */
#include "phone/RequestError.hpp"

#include <utility>

namespace vellacort::phone {

RequestError::RequestError(Case c, std::string payload, const std::string& description)
    : std::runtime_error(description), case_(c), payload_(std::move(payload)) {}

RequestError RequestError::malformed(const std::string& payload) {
  // Here the description differs from the payload: for "bad id", what() gives "malformed request:
  // bad id" and payload() gives "bad id".
  return {Case::malformed, payload, "malformed request: " + payload};
}

RequestError RequestError::daemon(const std::string& payload) { return {Case::daemon, payload, payload}; }

RequestError RequestError::unreachable(const std::string& payload) { return {Case::unreachable, payload, payload}; }

RequestError RequestError::notCanonical() {
  return {Case::notCanonical, "", "the request was rewritten on the way here"};
}

RequestError RequestError::digestMismatch() {
  return {Case::digestMismatch, "", "the daemon's digest is not the one this request hashes to"};
}

RequestError RequestError::notFromMyDaemon() {
  return {Case::notFromMyDaemon, "", "the request is not signed by the daemon this phone paired with"};
}

RequestError RequestError::expired() { return {Case::expired, "", "this request has expired"}; }

}  // namespace vellacort::phone
