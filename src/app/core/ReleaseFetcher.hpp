#pragma once
// ReleaseFetcher is how the updater reaches the release host: one GET of an
// https address, its body handed to the caller piece by piece and stopped
// once it passes a cap, so a host cannot make the app hold or store more
// than the caller expects. The real one is CurlReleaseFetcher; tests put a
// scripted one in its place. Called off the main thread, one call per
// worker; an implementation must allow calls from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace vellacort::app {

// FetchError says the host was not reached or the transfer did not finish
// (no network, a refused connection, a certificate that does not check, a
// time-out); its text is libcurl's, for the trace only. `answered` is true
// when the host had begun its answer (a status line) before the transfer
// stopped: the host was reached, its answer did not come whole.
class FetchError : public std::runtime_error {
 public:
  explicit FetchError(const std::string& what, bool answered = false) : std::runtime_error(what), answered_(answered) {}
  bool answered() const { return answered_; }

 private:
  bool answered_;
};

struct Fetched {
  long status = 0;          // the HTTP status
  std::uint64_t bytes = 0;  // how many body bytes went to the sink
  bool tooLarge = false;    // the body passed the cap and the transfer stopped
};

class ReleaseFetcher {
 public:
  // Sink takes the next piece of the body; false stops the transfer (as a
  // FetchError).
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;

  virtual ~ReleaseFetcher();

  // get fetches `url` (https only; a redirect is an answer, never followed)
  // within `timeout`, giving at most `cap` body bytes to `sink`: a longer
  // body stops the transfer and comes back as tooLarge. Throws FetchError
  // when the exchange did not complete.
  virtual Fetched get(const std::string& url, std::uint64_t cap, const Sink& sink,
                      std::chrono::milliseconds timeout) = 0;
};

}  // namespace vellacort::app
