#pragma once
// SocketGate is the MCP bridge's gate to the running service: it speaks
// over the local socket as an ordinary agent (role "agent"), opens a new
// connection for every op, and holds its caller until the person has
// answered on the phone. The `mcp` command makes one, naming the MCP
// client it serves.
//
// Waiting is polling: each "poll" asks the service to hold it for
// kPollHold seconds while the request is pending, and the gate stops
// kDeadlineGrace seconds past the request's expiry even when the service
// still says "pending". A withdrawal's "cancel" wakes a held poll, which
// then reads "cancelled"; the gate also looks at the withdrawal before
// each poll and once more before it redeems or performs, which covers a
// withdrawal that loses the race to an approval. After an approved sign-in it looks once a second,
// for sessionGrace seconds, for the session to reach this computer.
//
// The socket, the clock and the pause between looks come in through a
// Transport, a Clock and a nap function so tests can script the service
// and move time by hand. The gate keeps no state that changes, so it needs
// no lock; every operation blocks the calling thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/Clock.hpp"
#include "service/base/Home.hpp"
#include "service/client/Gate.hpp"

namespace vellacort::service {

class SocketGate final : public Gate {
 public:
  // The "wait" every poll asks for, in seconds.
  static constexpr int kPollHold = 5;
  // How long past a request's expiry the gate keeps polling, in seconds: the
  // service sweeps expired requests only now and then.
  static constexpr std::int64_t kDeadlineGrace = 30;

  // Transport sends one op over a new connection, greeted in the role
  // "agent" with the gate's client, and returns the reply object. It throws
  // ServiceError when the connect, the hello or the call fails, whose
  // sentence the gate passes on; any other error passes up unchanged.
  class Transport {
   public:
    virtual ~Transport();
    virtual nlohmann::json call(const std::string& path, const std::string& client, const nlohmann::json& op) = 0;
  };

  // SocketGate talks to the service whose home is `home`, naming `client`
  // (which may be empty, and then names none) in every hello.
  SocketGate(const Home& home, std::string client);
  // SocketGate talks through `transport` to the socket at `path`, reads
  // time from `clock` (which must outlive the gate) and pauses with `nap`
  // (seconds); for tests.
  SocketGate(std::string path, std::string client, std::shared_ptr<Transport> transport, const platform::Clock& clock,
             std::function<void(double)> nap, double sessionGrace = 30);

  Answer ask(const std::string& operation, const nlohmann::json& fields, const std::optional<std::string>& reason,
             Withdrawal& withdrawal) override;
  Sent send(const std::string& secret, const std::string& method, const std::string& url,
            const std::optional<nlohmann::json>& headers, const std::optional<nlohmann::json>& body,
            const std::optional<std::string>& reason, Withdrawal& withdrawal) override;
  SignedIn signIn(const std::string& site, const std::optional<std::string>& secret,
                  const std::optional<std::string>& reason, Withdrawal& withdrawal) override;
  std::vector<nlohmann::json> credentials() override;
  void cancel(const std::string& requestID) override;

  // call sends one op over a new connection and returns the reply; every
  // failure becomes GateError "vellacort is not reachable at <path>: " and
  // the failure's sentence. An op too long for one line of the socket is
  // not sent: its reply is a refusal that says so.
  nlohmann::json call(const nlohmann::json& op);
  // wait polls request `id` until it is no longer pending and gives the
  // verdict with its why; `deadline` is the request's expiry in epoch
  // seconds (0 when unknown), and the wait gives up kDeadlineGrace seconds
  // after it. A withdrawn call stops waiting as `cancelled`.
  std::pair<Verdict, std::string> wait(const std::string& id, std::int64_t deadline, const Withdrawal& withdrawal);
  // keptAnswer asks the service once for the answer of the brokered call
  // `requestID` that it made but could not deliver (the "poll" that says
  // "performed"), and gives it, or nothing.
  std::optional<nlohmann::json> keptAnswer(const std::string& requestID);
  // row gives the credential row whose "name" is `name` exactly, or nothing;
  // it throws what credentials throws.
  std::optional<nlohmann::json> row(const std::string& name);

  const std::string& path() const { return path_; }

 private:
  const std::string path_;
  const std::string client_;
  const std::shared_ptr<Transport> transport_;
  const platform::Clock& clock_;
  const std::function<void(double)> nap_;
  const double sessionGrace_;
};

}  // namespace vellacort::service
