#include "service/road/LocalAddress.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace vellacort::service {

namespace {

class SystemInterfaces final : public NetworkInterfaces {
 public:
  std::vector<Address> ipv4() const override {
    std::vector<Address> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
      return out;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) {
        continue;
      }
      char text[INET_ADDRSTRLEN] = {};
      const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if (::inet_ntop(AF_INET, &inet->sin_addr, text, sizeof text) == nullptr) {
        continue;
      }
      out.push_back(
          Address{entry->ifa_name, text, (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return out;
  }
};

// Name prefixes of the virtual interfaces that container engines and
// hypervisors make: their addresses face guests on this machine, never the
// phone on the LAN.
constexpr std::array<std::string_view, 12> kVirtualPrefixes = {
    "docker", "br-", "veth", "virbr", "vnet", "lxcbr", "lxdbr", "cni", "flannel", "podman", "cali", "vboxnet",
};

bool isVirtual(std::string_view name) {
  return std::any_of(kVirtualPrefixes.begin(), kVirtualPrefixes.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

constexpr const char* kLoopback = "127.0.0.1";

// isLoopback names the two loopback addresses the listener itself binds.
bool isLoopback(const std::string& address) { return address == kLoopback || address == "::1"; }

}  // namespace

const NetworkInterfaces& NetworkInterfaces::system() {
  static const SystemInterfaces instance;
  return instance;
}

std::optional<std::string> LocalAddress::lanAddress(const NetworkInterfaces& interfaces) {
  for (const auto& entry : interfaces.ipv4()) {
    if (!entry.up || entry.loopback || isVirtual(entry.interfaceName) || entry.address.starts_with("127.")) {
      continue;
    }
    return entry.address;
  }
  return std::nullopt;
}

std::vector<std::string> LocalAddress::resolve(const std::vector<std::string>& listen,
                                               const NetworkInterfaces& interfaces) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& address) {
    if (std::find(out.begin(), out.end(), address) == out.end()) {
      out.push_back(address);
    }
  };
  for (const auto& entry : listen) {
    if (entry == "auto") {
      add(kLoopback);
      if (auto lan = lanAddress(interfaces)) {
        add(*lan);
      }
    } else if (entry == "0.0.0.0") {
      add(kLoopback);
    } else {
      add(entry);
    }
  }
  return out;
}

std::string LocalAddress::pairingHost(const std::vector<std::string>& listening) {
  if (listening.empty()) {
    return kLoopback;
  }
  for (const auto& address : listening) {
    if (!isLoopback(address)) {
      return address;
    }
  }
  return listening.front();
}

std::vector<std::string> LocalAddress::phoneAddresses(const std::vector<std::string>& listening, std::int64_t port) {
  std::vector<std::string> out;
  for (const auto& address : listening) {
    if (address.starts_with("127.") || address == "::1") {
      continue;
    }
    out.push_back(address + ":" + std::to_string(port));
  }
  return out;
}

}  // namespace vellacort::service
