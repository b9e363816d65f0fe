#pragma once
// Gate is the MCP bridge's whole view of the service: one operation per
// tool, each taking the tool's arguments and giving back a plain result
// for the bridge to put into words. The bridge never reaches the service
// any other way, so tests drive it with a fake gate; SocketGate is the real
// one, over the local socket.
//
// ask, send and signIn never throw: every failure comes back as a result
// whose state is `failed`, with the reason in `why`. Only credentials
// throws, and only GateError. Every operation may block its caller until
// the person has answered on the phone. Each of the three takes its call's
// Withdrawal: a call withdrawn before it raises anything raises nothing,
// one withdrawn while it waits ends as `cancelled`, and one withdrawn after
// the approval neither redeems it nor sends its brokered call. cancel is
// how a withdrawal reaches the service, from any thread.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/client/Withdrawal.hpp"

namespace vellacort::service {

// Verdict is how one request ended, as the gate reports it.
enum class Verdict {
  approved,
  denied,
  expired,
  cancelled,
  failed,
};

// toString gives a verdict's wire name, such as "approved".
std::string_view toString(Verdict verdict);
// parseVerdict gives the verdict named `text` exactly, or nothing.
std::optional<Verdict> parseVerdict(std::string_view text);

// stateLine is the shape every result line but a success shares: the
// state, the request id when there is one, and " — " + why when there is a
// reason.
std::string stateLine(Verdict state, const std::string& requestID, const std::string& why);

// Answer is what came of asking for approval of an action.
struct Answer {
  Verdict state = Verdict::failed;
  std::string requestID;
  std::string summary;  // the request's one-line summary as the service made it
  std::string why;      // why it failed, or empty

  // line is the state, the request id and " — " + why when there is one.
  std::string line() const;
  bool operator==(const Answer&) const = default;
};

// Sent is what came of an authenticated HTTP request.
struct Sent {
  Verdict state = Verdict::failed;
  std::string requestID;
  std::int64_t status = 0;  // the upstream's HTTP status, 0 when there was none
  std::string body;         // the upstream's body
  bool truncated = false;   // the service cut the body at its cap
  bool redirected = false;  // the upstream answered with a redirect, not followed
  std::string why;
  bool withheld = false;  // the body came in several parts and the service withheld it

  // line is "sent <id> — upstream <status>" (and " (truncated)") when
  // approved; otherwise the state, the id and " — " + why when there is one.
  std::string line() const;
  bool operator==(const Sent&) const = default;
};

// SignedIn is what came of asking the person to sign in to a website.
struct SignedIn {
  Verdict state = Verdict::failed;
  std::string requestID;
  std::string secret;                     // the name the session is saved under
  std::vector<std::string> hosts;         // where the session may be sent
  std::optional<std::int64_t> expiresBy;  // epoch seconds when the site's cookies end
  bool arrived = false;                   // the session has reached this computer
  std::string why;

  bool operator==(const SignedIn&) const = default;
};

// GateError is the gate's one failure: the service could not be reached or
// would not answer. Its sentence is shown unchanged.
class GateError : public std::runtime_error {
 public:
  static GateError down(const std::string& sentence) { return GateError(sentence); }

 private:
  explicit GateError(const std::string& sentence) : std::runtime_error(sentence) {}
};

class Gate {
 public:
  virtual ~Gate();

  // ask asks the person to approve `operation` with `fields` as the agent
  // gave them (null when it gave none; anything but an object goes to the
  // service as it is, to be refused there). A given `reason` goes beside
  // them, and the service refuses fields that hold another.
  virtual Answer ask(const std::string& operation, const nlohmann::json& fields,
                     const std::optional<std::string>& reason, Withdrawal& withdrawal) = 0;

  // send asks the person to approve one HTTP request that the service
  // makes with the stored credential `secret`, and then has it made.
  // `headers` and `body` go to the service as the agent gave them, for the
  // service to read or refuse.
  virtual Sent send(const std::string& secret, const std::string& method, const std::string& url,
                    const std::optional<nlohmann::json>& headers, const std::optional<nlohmann::json>& body,
                    const std::optional<std::string>& reason, Withdrawal& withdrawal) = 0;

  // signIn asks the person to sign in to `site` on the phone, keeping the
  // session under `secret` or, without one, under the site's host.
  virtual SignedIn signIn(const std::string& site, const std::optional<std::string>& secret,
                          const std::optional<std::string>& reason, Withdrawal& withdrawal) = 0;

  // credentials lists the stored credentials' rows as the service sends
  // them; it throws GateError when the service cannot be reached or will
  // not list.
  virtual std::vector<nlohmann::json> credentials() = 0;

  // cancel withdraws the request `requestID` that this agent raised; it
  // never throws, and a request it cannot cancel is left to its expiry.
  virtual void cancel(const std::string& requestID) = 0;
};

}  // namespace vellacort::service
