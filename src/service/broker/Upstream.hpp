#pragma once
// Upstream is the broker's one way out to the network: it makes one HTTPS
// call exactly as given and brings back the final response's status, its
// headers and a capped body. The broker performs every approved call
// through `Upstream::current()`, which is libcurl with the system's trust
// store (CurlUpstream); only tests, in-process, put another in its place
// with an UpstreamScope (a CurlUpstream that trusts a test authority and
// maps test hosts to a local stand-in). The shipped program has no setting
// that weakens TLS or sends a host elsewhere.
//
// An Upstream is called from the agents' connection threads, any number at
// once; implementations keep no state between calls.
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/SecureBytes.hpp"

namespace vellacort::service {

// UpstreamCall is one call to make, already checked: nothing is added to
// it, changed or normalised on the way out.
struct UpstreamCall {
  std::string method;  // "GET", "POST", ...
  std::string url;     // absolute https URL, sent as written
  // Header lines to send, lower-case names, none empty. Values live in
  // wiped memory, since one of them carries the credential.
  std::vector<std::pair<std::string, crypto::SecureBytes>> headers;
  std::string_view body;         // sent when not empty, and as an explicit empty body by methods that carry one
  std::size_t maxBody = 262144;  // most body bytes brought back
  // Most header lines of the answer, and most bytes of its head, interim
  // answers (100 Continue) included: past either the call fails, since a
  // head cut short cannot be answered as the upstream meant it.
  std::size_t maxHeaders = 100;
  std::size_t maxHeaderBytes = 65536;
};

// UpstreamAnswer is the final response: a redirect is an answer, never
// followed.
struct UpstreamAnswer {
  long status = 0;
  // Lower-case names; repeated headers joined with ", "; cookies are never
  // among them, nor the headers that named the body's codings.
  std::map<std::string, std::string> headers;
  std::string body;        // at most maxBody bytes, decoded from any content or transfer coding
  bool truncated = false;  // the response had more than maxBody bytes
};

// UpstreamError is a call that did not complete: the transport's error
// code, the overall deadline, no HTTP status, or a head over its caps.
class UpstreamError : public std::runtime_error {
 public:
  enum class Kind { transport, timeout, unreadable, oversized };
  UpstreamError(Kind kind, long code, const std::string& what) : std::runtime_error(what), kind_(kind), code_(code) {}
  Kind kind() const { return kind_; }
  // code is the transport's own error number (for transport errors).
  long code() const { return code_; }

 private:
  Kind kind_;
  long code_;
};

class Upstream {
 public:
  virtual ~Upstream();

  // call makes the call and returns the final response, or throws
  // UpstreamError. Blocks its thread for at most the implementation's
  // deadline.
  virtual UpstreamAnswer call(const UpstreamCall& request) = 0;

  // current is the upstream brokered calls go through: the one an
  // UpstreamScope installed, else libcurl with the system's trust store.
  static Upstream& current();
};

// UpstreamScope puts `replacement` in place of the current upstream until it
// ends, for tests in-process. Scopes nest; they must end in reverse order
// and not while a call is being made.
class UpstreamScope {
 public:
  explicit UpstreamScope(Upstream& replacement);
  ~UpstreamScope();
  UpstreamScope(const UpstreamScope&) = delete;
  UpstreamScope& operator=(const UpstreamScope&) = delete;

 private:
  Upstream* previous_;
};

}  // namespace vellacort::service
