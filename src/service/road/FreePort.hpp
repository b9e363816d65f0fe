#pragma once
// FreePort finds a TCP port for the LAN listener when the service's home is
// first made: the first port, from a start port on, that can be bound on
// every IPv4 address. It is a guess at the time of asking; the listener
// binds for real later and reports its own failure.
// Pure apart from the probe; callable from any thread.
#include <functional>

namespace vellacort::service::FreePort {

// kTries is how many ports from its own a listener looks at: init's pick,
// and an unpaired home's listener whose port another program took.
inline constexpr int kTries = 64;

// Probe answers whether `port` can be bound now.
using Probe = std::function<bool(int port)>;

// canBind makes an IPv4 TCP socket, binds it to `port` on 0.0.0.0 and
// closes it; false when the socket cannot be made, the bind fails or the
// port is outside 0 to 65535.
bool canBind(int port);

// pick tries `from`, `from + 1`, ... `from + tries - 1` in turn and gives
// the first port `probe` accepts; when none does (or `tries` is 0 or
// less) it gives `from` itself.
int pick(int from, int tries, const Probe& probe = canBind);

}  // namespace vellacort::service::FreePort
