#pragma once
// URLError is a failed exchange with the computer on the local network: no
// answer, no such host, a refused or dropped connection, a time-out, an
// address that cannot be used. Its code takes the number the phone's own
// URL loading gives the same fault, so one table of sentences (Failures)
// serves every platform. description (and what()) is a lower-case text.
#include <stdexcept>
#include <string>

namespace vellacort::phone {

class URLError : public std::runtime_error {
 public:
  enum Code : int {
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    notConnectedToInternet = -1009,
    secureConnectionRequired = -1022,
    unknown = -1,
  };

  URLError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}

  Code code() const { return code_; }
  std::string description() const { return what(); }

 private:
  Code code_;
};

}  // namespace vellacort::phone
