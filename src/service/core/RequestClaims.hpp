#pragma once
// RequestClaims lets one writer at a time work on a request's credential.
// An approval stores the delivered credential (and may open a standing
// approval) before it marks the request approved, and withdraws both when
// that marking fails; a settlement through a standing approval stores one
// after marking. Were two of them on one request at once (the same answer
// arriving over both roads, a phone answering a request an allowance is
// settling), the loser's withdrawal could wipe the winner's credential.
// Holding a claim on the request id for the whole of each keeps them apart;
// the second one waits, then finds the request decided.
//
// One per service. Any thread may claim; a claim is released when its
// Claim is destroyed. A thread must not claim a second id while holding
// one, so no two claims ever wait on each other.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace vellacort::service {

class RequestClaims {
 public:
  // Claim holds one request id until it is destroyed.
  class Claim {
   public:
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();

   private:
    friend class RequestClaims;
    Claim(RequestClaims& owner, std::string id) : owner_(owner), id_(std::move(id)) {}
    RequestClaims& owner_;
    std::string id_;
  };

  RequestClaims() = default;
  RequestClaims(const RequestClaims&) = delete;
  RequestClaims& operator=(const RequestClaims&) = delete;

  // claim waits until no one else holds `requestID`, then holds it.
  [[nodiscard]] Claim claim(const std::string& requestID);

 private:
  void release(const std::string& requestID);

  std::mutex mutex_;  // guards held_
  std::condition_variable released_;
  std::set<std::string> held_;
};

}  // namespace vellacort::service
