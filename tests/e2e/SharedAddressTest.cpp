// One address standing for many peers, as NAT or a port forward makes it:
// a stranger behind the phone's own address holds every place that
// address may have at the running service's LAN door with request heads it
// never finishes, and opens another whenever one is closed, while the
// phone behind the same address asks for its pending list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/RawClient.hpp"
#include "support/RoadStack.hpp"

namespace vellacort::e2e {
namespace {

class SharedAddressTest : public RoadStack {};

TEST_F(SharedAddressTest, TricklingHeadsFromThePhonesOwnAddressNeverHoldItOut) {
  KitPhone phone;
  pair(phone);
  const int port = service().listenPort();
  // The kit's phone calls from 127.0.0.1, and so does the stranger.
  std::vector<std::unique_ptr<service::RawClient>> holders;
  const auto hold = [&] {
    holders.push_back(std::make_unique<service::RawClient>(port, "127.0.0.1"));
    holders.back()->send("POST /v1/sealed HTTP/1.1\r\nhost: studio\r\nx-trickle: ");
  };
  for (int i = 0; i < 8; ++i) {
    hold();
  }
  for (int call = 0; call < 12; ++call) {
    SCOPED_TRACE("pending " + std::to_string(call));
    EXPECT_NO_THROW(phone.road().pending());
    // The phone's call took the place of the stranger's oldest head, which
    // comes straight back.
    EXPECT_TRUE(holders.front()->answer().closedSilently());
    holders.erase(holders.begin());
    hold();
  }
}

}  // namespace
}  // namespace vellacort::e2e
