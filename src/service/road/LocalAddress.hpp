#pragma once
// LocalAddress turns the configuration's "listen" list into the IPv4
// addresses the LAN listener binds, and finds this machine's own LAN
// address for the entry "auto". The loopback address always comes first
// for "auto", so the app and local tools reach the listener even when the
// machine has no network.
//
// The network interfaces are read through NetworkInterfaces so tests can
// describe a machine by hand. Callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellacort::service {

// NetworkInterfaces lists the IPv4 addresses of this machine's interfaces.
class NetworkInterfaces {
 public:
  struct Address {
    std::string interfaceName;  // such as "eth0", "wlan0", "docker0"
    std::string address;        // dotted IPv4, such as "192.168.1.20"
    bool up = false;            // the interface is administratively up
    bool loopback = false;      // the interface is a loopback
  };

  virtual ~NetworkInterfaces() = default;
  // ipv4 lists every IPv4 address of every interface, in the system's
  // order; an empty list when the interfaces cannot be read.
  virtual std::vector<Address> ipv4() const = 0;

  // system reads the real interfaces (getifaddrs); it lives for the program.
  static const NetworkInterfaces& system();
};

namespace LocalAddress {

// lanAddress is the first IPv4 address, in the system's order, of an
// interface that is up, is not a loopback and is not a virtual bridge or
// link to containers or virtual machines (docker0, br-..., veth..., virbr...,
// and the like); nothing when there is none.
std::optional<std::string> lanAddress(const NetworkInterfaces& interfaces = NetworkInterfaces::system());

// resolve maps the "listen" entries in order: "auto" gives "127.0.0.1"
// followed by the LAN address when there is one, "0.0.0.0" gives
// "127.0.0.1", any other entry passes unchanged. A repeated address is
// dropped, its first occurrence staying.
std::vector<std::string> resolve(const std::vector<std::string>& listen,
                                 const NetworkInterfaces& interfaces = NetworkInterfaces::system());

// pairingHost is the host a pairing link names, from the addresses the
// listener bound: the first that is neither "127.0.0.1" nor "::1", else the
// first, else "127.0.0.1". Another 127 address (such as 127.0.1.1, which
// some machines give their own name) may be named.
std::string pairingHost(const std::vector<std::string>& listening);

// phoneAddresses are "<address>:<port>" for each listening address a phone
// can reach, in order: every one but "::1" and those beginning "127.". An
// IPv6 address is written without brackets.
std::vector<std::string> phoneAddresses(const std::vector<std::string>& listening, std::int64_t port);

}  // namespace LocalAddress

}  // namespace vellacort::service
