/*
 * Checks how listen settings become concrete addresses, and which of those are offered for pairing
 * and to phones. A hand-filled interface list stands in for the machine's own, so the tables give
 * the same answers on any host. Each table row carries a reason that is traced on failure. Only
 * the last test reads the real interfaces.
 */
#include "service/road/LocalAddress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellacort::service {
namespace {

// Returns the given list unchanged and in order, which matters because the choice of LAN address
// depends on order.
class HandInterfaces final : public NetworkInterfaces {
 public:
  explicit HandInterfaces(std::vector<Address> addresses) : addresses_(std::move(addresses)) {}
  std::vector<Address> ipv4() const override { return addresses_; }

 private:
  std::vector<Address> addresses_;
};

using Addr = NetworkInterfaces::Address;

// The two flags are up, then loopback: kLo sets both, kDown neither, and the rest are up without
// being loopback.
const Addr kLo{"lo", "127.0.0.1", true, true};
const Addr kDocker{"docker0", "172.17.0.1", true, false};
const Addr kBridge{"br-5f2a", "172.18.0.1", true, false};
// Has the same flags as kWifi and a 192.168 address too, so flags alone cannot rule it out.
const Addr kVirbr{"virbr0", "192.168.122.1", true, false};
const Addr kDown{"eth1", "10.0.0.5", false, false};
const Addr kWifi{"wlan0", "192.168.1.20", true, false};
const Addr kEth{"eth0", "192.168.1.30", true, false};

TEST(LocalAddressTest, LanAddressSkipsLoopbackDownAndContainerBridges) {
  const struct {
    const char* why;
    std::vector<Addr> addresses;
    std::optional<std::string> lan;
  } kCases[] = {
      {"no interfaces", {}, std::nullopt},
      {"only loopback", {kLo}, std::nullopt},
      {"bridges and a down interface only", {kLo, kDocker, kBridge, kVirbr, kDown}, std::nullopt},
      {"the wireless address behind the bridges", {kLo, kDocker, kDown, kWifi}, "192.168.1.20"},
      {"the first of two real ones", {kLo, kEth, kWifi}, "192.168.1.30"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.lan, LocalAddress::lanAddress(HandInterfaces(c.addresses)));
  }
}

TEST(LocalAddressTest, ResolveTable) {
  // Both lists are declared before the table because its rows hold pointers to them.
  const HandInterfaces lan({kLo, kDocker, kWifi});
  const HandInterfaces offline({kLo, kDocker});
  const struct {
    const char* why;
    const NetworkInterfaces* interfaces;
    std::vector<std::string> listen;
    std::vector<std::string> addresses;
  } kCases[] = {
      {"auto on a LAN: loopback first", &lan, {"auto"}, {"127.0.0.1", "192.168.1.20"}},
      {"auto offline: loopback alone", &offline, {"auto"}, {"127.0.0.1"}},
      {"every address becomes loopback", &lan, {"0.0.0.0"}, {"127.0.0.1"}},
      {"others pass unchanged", &lan, {"10.1.2.3", "not an address"}, {"10.1.2.3", "not an address"}},
      {"duplicates keep the first", &lan, {"192.168.1.20", "auto", "0.0.0.0"}, {"192.168.1.20", "127.0.0.1"}},
      {"nothing to listen on", &lan, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.addresses, LocalAddress::resolve(c.listen, *c.interfaces));
  }
}

// The pairing host and the phone addresses read loopback differently, and
// have since they lived in Service: only 127.0.0.1 and ::1 are passed over
// for the pairing host, while no 127 address is offered to a phone.
TEST(LocalAddressTest, PairingHostAndPhoneAddressesReadLoopbackTheirOwnWay) {
  const struct {
    const char* why;
    std::vector<std::string> listening;
    std::string host;
    std::vector<std::string> phone;
  } kCases[] = {
      {"another 127 address is a host but no phone's", {"127.0.1.1", "127.0.0.1"}, "127.0.1.1", {}},
      {"only the two loopbacks", {"::1", "127.0.0.1"}, "::1", {}},
      {"nothing bound", {}, "127.0.0.1", {}},
      {"a LAN address after a loopback", {"127.0.0.1", "10.0.0.2"}, "10.0.0.2", {"10.0.0.2:9000"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.host, LocalAddress::pairingHost(c.listening));
    EXPECT_EQ(c.phone, LocalAddress::phoneAddresses(c.listening, 9000));
  }
}

TEST(LocalAddressTest, TheSystemListHasALoopback) {
  // Every Linux machine, container or not, has its loopback; the real list
  // must find it with its flags read right.
  bool sawLoopback = false;
  // The vector comes back by value, so the loop itself keeps the list alive.
  for (const auto& entry : NetworkInterfaces::system().ipv4()) {
    if (entry.address == "127.0.0.1") {
      // Takes the entry's flag rather than true, so finding the address with a wrong flag still
      // fails the test.
      sawLoopback = entry.loopback;
    }
  }
  EXPECT_TRUE(sawLoopback);
}

}  // namespace
}  // namespace vellacort::service
