#pragma once
// CappedBody is libcurl's write callback for an answer's body with a cap,
// so no host can make a client of this system hold or store more than the
// client expects. Each piece of the body goes to the caller's `keep` while
// the body stays within the cap; the piece that would pass it is dropped
// whole or cut at the cap, as the caller asks, and stops the transfer
// (libcurl then ends the call with a write error, which is this object's
// doing when `over` says so). A `keep` that refuses or throws stops the
// transfer too. Nothing is thrown into libcurl.
// One object per call, used only by the thread that performs the call.
#include <cstdint>
#include <functional>
#include <string_view>

#include <curl/curl.h>

namespace vellacort::platform {

class CappedBody {
 public:
  // Keep takes the next piece of the body; false stops the transfer.
  using Keep = std::function<bool(std::string_view piece)>;
  // Crossing is what becomes of the piece that would pass the cap.
  enum class Crossing {
    dropped,  // none of it is kept: what was kept is whole pieces only
    cut,      // its bytes up to the cap are kept: the body's first `cap` bytes
  };

  CappedBody(std::uint64_t cap, Crossing crossing, Keep keep);
  CappedBody(const CappedBody&) = delete;
  CappedBody& operator=(const CappedBody&) = delete;

  // attach makes this object `handle`'s write callback and gives libcurl's
  // first refusal of an option, or CURLE_OK. The object must outlive the
  // call.
  CURLcode attach(CURL* handle);

  std::uint64_t kept() const { return kept_; }  // bytes `keep` took
  bool over() const { return over_; }           // the body passed the cap and the transfer stopped
  bool failed() const { return failed_; }       // `keep` refused or threw, and the transfer stopped

 private:
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) noexcept;

  std::uint64_t cap_;
  Crossing crossing_;
  Keep keep_;
  std::uint64_t kept_ = 0;
  bool over_ = false;
  bool failed_ = false;
};

}  // namespace vellacort::platform
