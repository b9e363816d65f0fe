// The updater's client against a local release host: a loopback https
// stand-in with a throw-away authority that the client is told to trust
// through its testing settings, never by turning verification off.
#include "app/core/CurlReleaseFetcher.hpp"

#include <gtest/gtest.h>

#include "app/core/ReleaseFeed.hpp"
#include "support/HttpsStandIn.hpp"

namespace vellacort::app {
namespace {

using testing::HttpsStandIn;

class CurlReleaseFetcherTest : public ::testing::Test {
 protected:
  CurlReleaseFetcherTest() {
    server_.setHandler([](const HttpsStandIn::Request& request) {
      if (request.target == "/moved") {
        return HttpsStandIn::reply(302, {{"Location", "http://releases.test/plain"}}, "");
      }
      if (request.target == "/big") {
        return HttpsStandIn::reply(200, {}, std::string(1000, 'x'));
      }
      if (request.target == "/unannounced") {
        // No length announced: the cap must hold while the body streams.
        return HttpsStandIn::Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(1000, 'y'), false};
      }
      if (request.target == "/trickle") {
        // An answer begun and never finished: the host was reached.
        return HttpsStandIn::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n{\"version\"", true};
      }
      return HttpsStandIn::reply(200, {}, "feed body");
    });
  }

  Fetched get(ReleaseFetcher& fetcher, const std::string& target, std::uint64_t cap = 100) {
    body_.clear();
    return fetcher.get(
        "https://releases.test" + target, cap,
        [this](std::span<const std::uint8_t> piece) {
          body_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
          return true;
        },
        std::chrono::seconds(10));
  }

  HttpsStandIn server_{{"releases.test"}};
  CurlReleaseFetcher fetcher_{{server_.caFile(), {server_.connectTo("releases.test")}}};
  std::string body_;
};

TEST_F(CurlReleaseFetcherTest, FetchesOverHttpsFromAHostItTrusts) {
  const Fetched fetched = get(fetcher_, "/releases/linux.json");
  EXPECT_EQ(200, fetched.status);
  EXPECT_FALSE(fetched.tooLarge);
  EXPECT_EQ("feed body", body_);
  EXPECT_EQ(9u, fetched.bytes);
  ASSERT_EQ(1u, server_.requests().size());
  EXPECT_EQ("GET", server_.requests()[0].method);
}

TEST_F(CurlReleaseFetcherTest, RefusesAHostOutsideTheSystemsTrust) {
  CurlReleaseFetcher untrusting{{"", {server_.connectTo("releases.test")}}};
  EXPECT_THROW(get(untrusting, "/releases/linux.json"), FetchError);
  EXPECT_EQ("", body_);
}

TEST_F(CurlReleaseFetcherTest, NeverFetchesPlainHttpNorFollowsARedirect) {
  EXPECT_THROW(
      fetcher_.get(
          "http://releases.test/releases/linux.json", 100, [](auto) { return true; }, std::chrono::seconds(10)),
      FetchError);
  EXPECT_TRUE(server_.requests().empty());

  const Fetched moved = get(fetcher_, "/moved");
  EXPECT_EQ(302, moved.status);
  EXPECT_EQ(1u, server_.requests().size());
}

TEST_F(CurlReleaseFetcherTest, StopsABodyPastItsCap) {
  for (const char* target : {"/big", "/unannounced"}) {
    SCOPED_TRACE(target);
    const Fetched fetched = get(fetcher_, target, 999);
    EXPECT_TRUE(fetched.tooLarge);
    EXPECT_LE(body_.size(), 999u);
    EXPECT_EQ(body_.size(), fetched.bytes);
  }
  EXPECT_FALSE(get(fetcher_, "/big", 1000).tooLarge);
  EXPECT_EQ(1000u, body_.size());
}

// A transfer that stops says whether the host had begun to answer: one
// that trickles past its bound did, one this client does not trust never
// did.
TEST_F(CurlReleaseFetcherTest, SaysWhetherTheHostAnsweredBeforeTheTransferStopped) {
  CurlReleaseFetcher untrusting{{"", {server_.connectTo("releases.test")}}};
  try {
    get(untrusting, "/releases/linux.json");
    ADD_FAILURE() << "an untrusted host was read";
  } catch (const FetchError& error) {
    EXPECT_FALSE(error.answered()) << error.what();
  }
  // Last: the stand-in holds this answer open until it ends.
  try {
    fetcher_.get(
        "https://releases.test/trickle", ReleaseFeed::kMaxBody, [](auto) { return true; }, std::chrono::seconds(1));
    ADD_FAILURE() << "a held answer came whole";
  } catch (const FetchError& error) {
    EXPECT_TRUE(error.answered()) << error.what();
  }
}

TEST_F(CurlReleaseFetcherTest, StopsWhenTheSinkRefuses) {
  EXPECT_THROW(fetcher_.get(
                   "https://releases.test/big", 2000, [](auto) { return false; }, std::chrono::seconds(10)),
               FetchError);
}

}  // namespace
}  // namespace vellacort::app
