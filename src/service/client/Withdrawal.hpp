#pragma once
// Withdrawal is one tool call's way back out: the MCP bridge makes one for
// each call it runs, the gate tells it which request the call raised and
// when the call is about to do what cannot be undone, and the bridge
// withdraws it when the agent gives up (it cancels the call, or its input
// ends). A withdrawn call raises nothing new, its raised request is
// cancelled on the service, and what the approval would have led to (the
// redeem, the brokered call) is never done.
//
// Exactly one side cancels the request: whichever of `raised` and
// `withdraw` comes second, since only then are both the request's id and
// the wish to withdraw known. Once `commit` has said yes the request is
// spent, or about to be, and a withdrawal cancels nothing more.
//
// The bridge's reader and the thread running the call use it at once; one
// mutex guards its state and is never held while the cancel runs, so the
// cancel may take the socket's time. It is a leaf: no other lock is taken
// while it is held.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vellacort::service {

class Withdrawal {
 public:
  // Cancel withdraws a raised request from the service; it must not throw
  // (what it cannot do is left to the request's expiry).
  using Cancel = std::function<void(const std::string& requestID)>;

  // Withdrawal cancels through `cancel`; without one, a withdrawal only
  // stops the call from going further.
  explicit Withdrawal(Cancel cancel = {}) : cancel_(std::move(cancel)) {}

  Withdrawal(const Withdrawal&) = delete;
  Withdrawal& operator=(const Withdrawal&) = delete;

  // raised records the request the call raised. It gives false when the
  // call was withdrawn first: the request is then cancelled here, and the
  // caller goes no further.
  bool raised(const std::string& requestID);

  // commit marks the point past which the request can no longer be taken
  // back: its approval is about to be redeemed, or its brokered call sent.
  // It gives false when the call was withdrawn first, and the caller must
  // then not go on.
  bool commit();

  // withdraw gives the call up, from any thread, once or many times: its
  // raised and not yet committed request is cancelled, and later calls of
  // raised and commit refuse.
  void withdraw();

  // withdrawn is whether the call was given up.
  bool withdrawn() const;

  // committed is whether commit said yes: the call went, or is going, out,
  // and no withdrawal can take it back.
  bool committed() const;

 private:
  void cancel(const std::string& requestID) const;

  const Cancel cancel_;
  mutable std::mutex mutex_;  // guards the three below
  std::optional<std::string> requestID_;
  bool withdrawn_ = false;
  bool committed_ = false;
};

}  // namespace vellacort::service
