#pragma once
// CurlUpstream makes the broker's upstream calls with libcurl, in the one
// shape every brokered call takes: a fresh easy handle per call (no
// connection reuse, no cookie engine), HTTPS only, redirects returned and
// never followed, the path sent as written, proxy variables ignored, TLS
// verification always on, and no header of libcurl's own (Accept,
// Accept-Encoding, Content-Type, Expect) beyond the ones the call names.
// The body comes back decoded from any content or transfer coding, asked
// for or not, and one libcurl cannot undo fails the call, so what reads
// the answer never meets a body it cannot read. A call gets 30 s to
// connect and 35 s in all, read in the progress callback, so an upstream
// that trickles bytes cannot hold it open; the body is capped in the write
// callback at the cap plus one byte, and the head's lines and bytes in the
// header callback, so memory stays bounded whatever the upstream sends. The
// head is read as libcurl reads it (AnswerHead).
// Header lines are wiped before libcurl frees them, since one of them
// carries the credential, and so is every block libcurl itself frees
// (CurlMemory).
//
// Stateless between calls; any number of threads may call at once.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "service/broker/Upstream.hpp"

namespace vellacort::service {

class CurlUpstream : public Upstream {
 public:
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kConnectTimeout{30};
  // The whole call, however slowly data arrives.
  static constexpr std::chrono::seconds kDeadline{35};

  // Testing holds what only a test sets, in-process: an authority to trust
  // in place of the system's store, host-to-address mappings in libcurl's
  // CONNECT_TO form ("host:port:address:port"), and the clock the deadline
  // is read on.
  struct Testing {
    std::string caFile;
    std::vector<std::string> connectTo;
    SteadyNow now;
  };

  // CurlUpstream trusts the system's store and resolves hosts as the
  // system does.
  CurlUpstream();
  explicit CurlUpstream(Testing testing);

  // call makes the call; see Upstream. Throws UpstreamError: `timeout` past
  // the deadline, `transport` with libcurl's error number when the call
  // did not complete (CURLE_BAD_CONTENT_ENCODING for a body in a coding
  // it cannot undo), `unreadable` when no HTTP status came back,
  // `oversized` when the answer's head passed the call's header caps.
  UpstreamAnswer call(const UpstreamCall& request) override;

 private:
  Testing testing_;
};

}  // namespace vellacort::service
