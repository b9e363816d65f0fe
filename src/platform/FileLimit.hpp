#pragma once
// FileLimit is the process's limit on open descriptors (RLIMIT_NOFILE).
// Sessions often start programs with a soft limit far below the hard one
// the system allows (1024, or 64 under a careful `ulimit -n`), and a door
// on the network that meets it can neither take a newcomer nor close one
// to make room. The service raises its soft limit at start (`serve`, on the
// main thread before any other thread starts), and the LAN door sizes its
// places to what the limit leaves. Stateless; callable from any thread.
#include <cstdint>

namespace vellacort::platform::FileLimit {

// kEnough is as far as raise goes: past it the service has places for far
// more than it ever serves, and a soft limit of millions only makes a
// loop over every descriptor slower.
inline constexpr std::uint64_t kEnough = 65536;

// raise sets the soft limit to the hard one (kEnough at most; a soft limit
// already higher is left as it is) and gives the soft limit in force
// after, raised or not.
std::uint64_t raise();

// current gives the soft limit in force; "unlimited" is the largest number.
std::uint64_t current();

}  // namespace vellacort::platform::FileLimit
