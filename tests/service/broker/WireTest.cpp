/*
 * Checks how a request's scheme, host, port and path become a host-and-port text and a full URL.
 * The port is left out only when it is the default of that very scheme, so 80 is shown for https
 * and 443 for http.
 */
#include <gtest/gtest.h>

#include "service/broker/Wire.hpp"

namespace vellacort::service {
namespace {

using std::nullopt;

Wire at(std::string scheme, int port, std::string path = "/v1?x=1") {
  return Wire{"GET", std::move(scheme), "api.example.com", port, std::move(path), {}, "", "github"};
}

TEST(WireTest, NetlocAndUrl) {
  const struct {
    Wire wire;
    const char* netloc;
    // Empty when the path cannot be sent as it stands: dot segments, bytes outside ASCII, a "#",
    // or no leading slash. netloc does not depend on the path and still answers.
    std::optional<std::string> url;
  } kCases[] = {
      {at("https", 443), "api.example.com", "https://api.example.com/v1?x=1"},
      {at("https", 8443), "api.example.com:8443", "https://api.example.com:8443/v1?x=1"},
      {at("https", 80), "api.example.com:80", "https://api.example.com:80/v1?x=1"},
      {at("http", 80), "api.example.com", "http://api.example.com/v1?x=1"},
      {at("http", 443), "api.example.com:443", "http://api.example.com:443/v1?x=1"},
      {at("https", 443, "/a/../b"), "api.example.com", nullopt},
      {at("https", 443, "/caf\xc3\xa9"), "api.example.com", nullopt},
      {at("https", 443, "/a#b"), "api.example.com", nullopt},
      {at("https", 443, "nothing-before"), "api.example.com", nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.netloc);
    EXPECT_EQ(c.netloc, c.wire.netloc());
    EXPECT_EQ(c.url, c.wire.url());
  }
}

}  // namespace
}  // namespace vellacort::service
