/*
 * Keeps one process-wide pointer to a replacement upstream, read at each lookup and swapped by
 * scopes.
 */
#include "service/broker/Upstream.hpp"

#include <atomic>

#include "service/broker/CurlUpstream.hpp"

namespace vellacort::service {
namespace {

std::atomic<Upstream*> installed{nullptr};

}  // namespace

Upstream::~Upstream() = default;

Upstream& Upstream::current() {
  if (Upstream* replacement = installed.load()) {
    return *replacement;
  }
  static CurlUpstream system;
  return system;
}

// The exchange returns the earlier pointer, null included, for the destructor to restore.
UpstreamScope::UpstreamScope(Upstream& replacement) : previous_(installed.exchange(&replacement)) {}

UpstreamScope::~UpstreamScope() { installed.store(previous_); }

}  // namespace vellacort::service
