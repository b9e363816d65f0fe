/*
 * Raises the soft descriptor limit within the hard one and reports it, reading it afresh from the
 * system each time.
 */
#include "platform/FileLimit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace vellacort::platform::FileLimit {

namespace {

std::uint64_t counted(rlim_t limit) {
  return limit == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(limit);
}

}  // namespace

std::uint64_t raise() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return current();
  }
  // A hard limit of 4096 gives 4096, one of 524288 gives 65536; an unlimited one is tested apart,
  // so RLIM_INFINITY is never compared as a number.
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                            ? static_cast<rlim_t>(kEnough)
                            : std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(kEnough));
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    // A refusal leaves the limit as it was; the door sizes itself to that.
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return current();
}

std::uint64_t current() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    // A limit that cannot be read is reported just like an unlimited one.
    return std::numeric_limits<std::uint64_t>::max();
  }
  return counted(limit.rlim_cur);
}

}  // namespace vellacort::platform::FileLimit
