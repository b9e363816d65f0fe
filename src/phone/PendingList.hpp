#pragma once
// PendingList reads the service's answer to "what is waiting for me" (the
// pending route, on any road): the requests still pending by id and expiry,
// at most one nudge (the service asking the phone to do something outside a
// request, such as announce a secret), and the standing approvals open for
// this phone. OpenRequests holds the same with the checked requests in
// place of their ids. The reading is lenient and never fails: an entry that
// lacks a needed key or holds the wrong type is dropped, the rest is used.
// Plain values; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "phone/PlainRequest.hpp"
#include "phone/VellacortRequest.hpp"

namespace vellacort::phone {

// Nudge is the service's one request of the phone outside a request.
struct Nudge {
  static constexpr const char* secret = "secret";  // the kind asking the phone to announce a secret

  std::string id;
  std::string kind;
  std::int64_t expiresAt = 0;  // epoch seconds; 0 when the service gave none

  // from reads a nudge from any JSON value (null for none): an object with
  // "id" and "kind" texts; anything else gives nothing.
  static std::optional<Nudge> from(const nlohmann::json& value);

  bool operator==(const Nudge&) const = default;
};

// OpenAllowance is a standing approval open on the computer.
struct OpenAllowance {
  std::string requestID;  // the request whose approval opened it
  std::string name;       // the secret's name
  std::string client;     // the agent's client name; empty when none was given
  double until = 0;       // when it ends, epoch seconds on the phone's clock
  std::int64_t uses = 0;  // how often the secret was used under it

  // from reads one allowance at the phone's time `now`: "request_id" a text
  // not empty, "name" a text, "seconds_left" a whole number from 1 to
  // 2^53 − 1 (a larger one is no real time and is refused), or nothing.
  static std::optional<OpenAllowance> from(const nlohmann::json& object, double now);

  const std::string& id() const { return requestID; }
  // asker gives the agent's name as the plain-language request words it.
  std::string asker() const { return PlainRequest::asker(client); }
  // secondsLeft gives the whole seconds from `at` to `until`, rounded up,
  // never below 0.
  std::int64_t secondsLeft(double at) const;

  bool operator==(const OpenAllowance&) const = default;
};

struct PendingList {
  struct Row {
    std::string id;
    std::int64_t expiresAt = 0;
    bool operator==(const Row&) const = default;
  };

  std::vector<Row> rows;                                 // in the order of the answer
  std::optional<Nudge> nudge;                            // when the answer holds a readable one
  std::optional<std::vector<OpenAllowance>> allowances;  // none when the answer holds no list at all

  // from reads the pending answer at the phone's time `now`; never fails.
  static PendingList from(const nlohmann::json& answer, double now);
};

struct OpenRequests {
  std::vector<VellacortRequest> rows;
  std::optional<Nudge> nudge;
  std::optional<std::vector<OpenAllowance>> allowances;
};

}  // namespace vellacort::phone
