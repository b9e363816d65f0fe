#pragma once
// RequestError is the error of every road the phone takes to its computer and of
// the checks a fetched request must pass: the plain LAN client, the pairing
// answer, the sealed road and the request receipt. Each case carries its
// lower-case description (what() gives the same text); Failures turns it
// into the sentence a person reads. Only `unreachable` is worth trying
// again later.
#include <stdexcept>
#include <string>

namespace vellacort::phone {

class RequestError : public std::runtime_error {
 public:
  enum class Case {
    malformed,        // "malformed request: " and the payload
    daemon,           // the payload: a refusal or an unreadable answer from the computer
    unreachable,      // the payload: the computer could not be reached
    notCanonical,     // the canonical text does not survive re-encoding
    digestMismatch,   // the digest is not the canonical text's
    notFromMyDaemon,  // the paired computer's signatures do not verify
    expired,          // the request's time is up
  };

  static RequestError malformed(const std::string& payload);
  static RequestError daemon(const std::string& payload);
  static RequestError unreachable(const std::string& payload);
  static RequestError notCanonical();
  static RequestError digestMismatch();
  static RequestError notFromMyDaemon();
  static RequestError expired();

  Case which() const { return case_; }
  // payload is the text of malformed, daemon and unreachable; empty otherwise.
  const std::string& payload() const { return payload_; }
  // description is the text shown for the error; what() gives the same.
  std::string description() const { return what(); }
  // isTransient tells whether trying again later may help: `unreachable` only.
  bool isTransient() const { return case_ == Case::unreachable; }

 private:
  RequestError(Case c, std::string payload, const std::string& description);
  Case case_;
  std::string payload_;
};

}  // namespace vellacort::phone
