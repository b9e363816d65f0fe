#pragma once
// CurlReleaseFetcher is the updater's ReleaseFetcher over libcurl, in the
// locked-down shape every client of this system takes (LockedCurl): a fresh
// easy handle per call (no cookie engine, no connection kept), https as the
// only scheme (a redirect is handed back, never followed, and could not lead
// to http), the path sent as written, proxy variables ignored, TLS
// verification always on, a deadline on the whole call and the body capped
// in the write callback (and through the announced length, before a byte is
// stored).
// Stateless between calls; any number of threads may call at once.
#include <string>
#include <utility>
#include <vector>

#include "app/core/ReleaseFetcher.hpp"

namespace vellacort::app {

class CurlReleaseFetcher : public ReleaseFetcher {
 public:
  // kConnectTimeout bounds reaching the host, inside the call's own time-out.
  static constexpr std::chrono::seconds kConnectTimeout{20};

  // Testing holds what only a test sets: an authority to trust in place of
  // the system's store, so a local https stand-in can play the release
  // host, and host-to-address mappings in libcurl's CONNECT_TO form
  // ("host:port:address:port"). Verification itself is never turned off.
  struct Testing {
    std::string caFile;
    std::vector<std::string> connectTo;
  };

  CurlReleaseFetcher() = default;
  explicit CurlReleaseFetcher(Testing testing) : testing_(std::move(testing)) {}

  Fetched get(const std::string& url, std::uint64_t cap, const Sink& sink, std::chrono::milliseconds timeout) override;

 private:
  Testing testing_;
};

}  // namespace vellacort::app
