#include "phone/CurlHTTPClient.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstring>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "phone/DaemonClient.hpp"
#include "phone/URLError.hpp"
#include "platform/CurlHandle.hpp"
#include "platform/LockedCurl.hpp"
#include "support/HttpStandIn.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/MemoryScan.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::phone {
namespace {

using testing::sentenceOf;

// echo answers every request with what it received, as JSON: a refusal
// at /refuse, and at /big an answer past the client's cap.
testing::HttpStandIn::Reply echo(const testing::HttpStandIn::Request& request) {
  if (request.target == "/big") {
    return {200, nlohmann::json{{"ok", true}, {"fill", std::string(CurlHTTPClient::kMaxBody, 'a')}}.dump()};
  }
  const bool refused = request.target == "/refuse";
  const nlohmann::json body = request.body.empty() ? nlohmann::json() : nlohmann::json::parse(request.body);
  return {
      refused ? 403 : 200,
      nlohmann::json{{"ok", !refused}, {"method", request.method}, {"path", request.target}, {"body", body}}.dump()};
}

class CurlHTTPClientTest : public ::testing::Test {
 protected:
  std::string base() const { return server_.base(); }

  testing::HttpStandIn server_{echo};
  CurlHTTPClient http_;
};

TEST_F(CurlHTTPClientTest, SpeaksToTheMacsListener) {
  const DaemonClient client(base(), 5, http_);
  const nlohmann::json got = client.call("v1/pair", nlohmann::json{{"token", "t/1"}});
  EXPECT_EQ("POST", got["method"]);
  EXPECT_EQ("/v1/pair", got["path"]);
  EXPECT_EQ((nlohmann::json{{"token", "t/1"}}), got["body"]);
  EXPECT_EQ("GET", client.call("v1/health")["method"]);
  EXPECT_EQ("the daemon refused (403)", sentenceOf<RequestError>([&] { client.call("refuse"); }));
}

TEST_F(CurlHTTPClientTest, StopsReadingAnAnswerPastItsCap) {
  EXPECT_EQ("the answer is larger than this phone reads",
            sentenceOf<URLError>([&] { http_.send(base() + "/big", std::nullopt, 5); }));
}

TEST_F(CurlHTTPClientTest, TellsAClosedPortFromABadAddress) {
  const std::string closed = base();
  server_.stop();
  const struct {
    std::string url;
    URLError::Code code;
  } kCases[] = {
      {closed + "/v1/health", URLError::cannotConnectToHost},
      {"ftp://127.0.0.1/v1/health", URLError::unsupportedURL},
      {"http://[::1/v1", URLError::badURL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    sentenceOf<URLError>(c.code, [&] { (void)http_.send(c.url, std::nullopt, 5); });
  }
}

// A form's secret (an authorization code, a refresh token) goes through
// libcurl's own buffers on its way out; libcurl wipes each of them before
// it frees it, whichever of the program's clients initialised it first.
TEST(CurlHTTPClientMemoryTest, NoFreedBlockKeepsAFormsSecret) {
  testing::HttpsStandIn server({"localhost"});
  server.setBlind(true);  // what arrives stays sealed, so the stand-in holds no copy
  server.setHandler([](const testing::HttpsStandIn::Request&) {
    return testing::HttpsStandIn::reply(200, {}, R"({"error":"invalid_grant"})");
  });
  CurlHTTPClient http(CurlHTTPClient::Testing{server.caFile()});

  testing::Canary code = testing::makeCanary("vc-code-", 32);
  constexpr std::string_view kHead = "grant_type=authorization_code&code=";
  const std::string padding = "&pad=" + std::string(4096, 'p');  // grows libcurl's buffers
  {
    crypto::SecureBytes form(kHead.size() + code.value.size() + padding.size());
    std::memcpy(form.data(), kHead.data(), kHead.size());
    std::memcpy(form.data() + kHead.size(), code.value.data(), code.value.size());
    std::memcpy(form.data() + kHead.size() + code.value.size(), padding.data(), padding.size());
    http.postForm("https://localhost:" + std::to_string(server.port()) + "/token", {}, form.view(), 5);
  }
  ASSERT_EQ(1u, server.requests().size());
  code.value.wipe();
  EXPECT_EQ(0u, testing::plainCopies(code.tail(24)));
}

// Every TLS connection of the locked-down shape asks OpenSSL to wipe each
// record's plaintext once read and to release its record buffers when
// empty, so an answer that carries a secret stays in none of them.
TEST(CurlHTTPClientMemoryTest, EveryTlsConnectionCleansesItsPlaintext) {
  testing::HttpsStandIn server({"localhost"});
  server.setHandler(
      [](const testing::HttpsStandIn::Request&) { return testing::HttpsStandIn::reply(200, {}, "answer"); });
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
  const std::string caFile = server.caFile();
  const platform::CurlHandle handle = platform::CurlHandle::open();
  ASSERT_TRUE(handle);
  ASSERT_EQ(CURLE_OK, platform::LockedCurl::lockDown(handle.get(), {url.c_str(), "https", 0, &caFile}));
  struct Seen {
    CURL* handle = nullptr;
    bool read = false;
    std::uint64_t options = 0;
    long mode = 0;
  } seen{handle.get()};
  const auto onBody = +[](char*, std::size_t size, std::size_t count, void* context) -> std::size_t {
    auto* into = static_cast<Seen*>(context);
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(into->handle, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
        info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr) {
      auto* tls = static_cast<SSL*>(info->internals);
      into->read = true;
      into->options = SSL_get_options(tls);
      into->mode = SSL_get_mode(tls);
    }
    return size * count;
  };
  ASSERT_EQ(CURLE_OK, curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, onBody));
  ASSERT_EQ(CURLE_OK, curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &seen));
  ASSERT_EQ(CURLE_OK, curl_easy_perform(handle.get()));
  ASSERT_TRUE(seen.read);
  EXPECT_NE(0u, seen.options & SSL_OP_CLEANSE_PLAINTEXT);
  EXPECT_NE(0, seen.mode & SSL_MODE_RELEASE_BUFFERS);
}

}  // namespace
}  // namespace vellacort::phone
