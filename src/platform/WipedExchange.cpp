#include "platform/WipedExchange.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/CurlHandle.hpp"
#include "platform/HttpAnswer.hpp"
#include "platform/LockedCurl.hpp"

namespace vellacort::platform::WipedExchange {
namespace {

using Clock = std::chrono::steady_clock;

// kFramingRoom is room beside the head and the body for a chunked
// answer's framing.
constexpr std::size_t kFramingRoom = 16384;

Outcome failed(CURLcode code, bool over = false) {
  Outcome outcome;
  outcome.code = code;
  outcome.over = over;
  return outcome;
}

// Target is where the request goes, as its head names it: the host (with
// its port when that is not the scheme's) and the path with its query.
struct Target {
  std::string host;
  std::string path;
};

struct ParsedUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct PartFree {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<char, PartFree> held(text);
  return std::string(text);
}

// targetOf reads `url` as libcurl does for the connection, the path as
// written.
std::optional<Target> targetOf(const std::string& url) {
  const std::unique_ptr<CURLU, ParsedUrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  auto host = part(parsed.get(), CURLUPART_HOST, 0);
  auto path = part(parsed.get(), CURLUPART_PATH, 0);
  if (!host || !path) {
    return std::nullopt;
  }
  Target target{std::move(*host), std::move(*path)};
  if (const auto port = part(parsed.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
    target.host += ":" + *port;
  }
  if (const auto query = part(parsed.get(), CURLUPART_QUERY, 0)) {
    target.path += "?" + *query;
  }
  return target;
}

// requestOf writes the request, its head and then its body, into wiped
// memory, measured first so it is never grown.
crypto::SecureBytes requestOf(const Target& target, const Call& call) {
  const std::string length = std::to_string(call.body.size());
  const std::string_view body(reinterpret_cast<const char*>(call.body.data()), call.body.size());
  const auto write = [&](const auto& put) {
    put("POST ");
    put(target.path);
    put(" HTTP/1.1\r\nHost: ");
    put(target.host);
    put("\r\n");
    for (const auto& line : call.headers) {
      put(line);
      put("\r\n");
    }
    put("Content-Length: ");
    put(length);
    put("\r\nConnection: close\r\n\r\n");
    put(body);
  };
  std::size_t size = 0;
  write([&size](std::string_view piece) { size += piece.size(); });
  crypto::SecureBytes request(size);
  std::size_t at = 0;
  write([&](std::string_view piece) {
    if (!piece.empty()) {
      std::memcpy(request.data() + at, piece.data(), piece.size());
      at += piece.size();
    }
  });
  return request;
}

Clock::time_point now(const Call& call) { return call.now ? call.now() : Clock::now(); }

// waitFor waits until `socket` is ready for `events`, or gives false once
// `deadline` has passed. A socket in error counts as ready: libcurl's next
// call tells the fault.
bool waitFor(curl_socket_t socket, short events, const Call& call, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int millis = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now(call)).count();
      if (left <= 0) {
        return false;
      }
      millis = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd ready{socket, events, 0};
    const int polled = ::poll(&ready, 1, millis);
    if (polled > 0 || (polled < 0 && errno != EINTR)) {
      return true;
    }
  }
}

}  // namespace

Outcome post(const Call& call) {
  std::optional<Clock::time_point> deadline;
  if (call.timeoutMillis > 0) {
    deadline = now(call) + std::chrono::milliseconds(call.timeoutMillis);
  }
  // A line end in a header would start a line of the caller's choosing.
  for (const auto& line : call.headers) {
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return failed(CURLE_BAD_FUNCTION_ARGUMENT);
    }
  }
  const auto target = targetOf(call.url);
  if (!target) {
    return failed(CURLE_URL_MALFORMAT);
  }

  const CurlHandle handle = CurlHandle::open();
  if (!handle) {
    return failed(CURLE_FAILED_INIT);
  }
  CURL* h = handle.get();
  CURLcode set = LockedCurl::lockDown(h, {call.url.c_str(), "https", 0, call.caFile});
  const auto option = [&set](CURLcode code) {
    if (set == CURLE_OK) {
      set = code;
    }
  };
  // libcurl connects and goes no further. The locked-down shape forbids
  // keeping a connection, which would close this one as the connecting
  // ends; it is this handle's alone all the same, and closes with it.
  option(curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L));
  option(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 0L));
  // The request and answer are HTTP/1.1's, so that is all the connection
  // offers to speak.
  option(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  option(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, call.timeoutMillis));
  if (set != CURLE_OK) {
    return failed(set);
  }
  if (const CURLcode opened = curl_easy_perform(h); opened != CURLE_OK) {
    return failed(opened);
  }
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
    return failed(CURLE_SEND_ERROR);
  }

  const crypto::SecureBytes request = requestOf(*target, call);
  for (std::size_t sent = 0; sent < request.size();) {
    std::size_t wrote = 0;
    const CURLcode sending = curl_easy_send(h, request.data() + sent, request.size() - sent, &wrote);
    if (sending == CURLE_AGAIN) {
      if (!waitFor(socket, POLLOUT, call, deadline)) {
        return failed(CURLE_OPERATION_TIMEDOUT);
      }
      continue;
    }
    if (sending != CURLE_OK) {
      return failed(sending);
    }
    sent += wrote;
  }

  // Everything that is there is read before the answer is looked at, so a
  // long answer is looked at once per arrival, not once per read.
  const HttpAnswer::Limits limits{kMaxHead, call.maxBody};
  crypto::SecureBytes answer(kMaxHead + call.maxBody + kFramingRoom);
  std::size_t used = 0;
  for (;;) {
    CURLcode receiving = CURLE_AGAIN;
    std::size_t got = 0;
    if (used < answer.size()) {
      receiving = curl_easy_recv(h, answer.data() + used, answer.size() - used, &got);
    }
    if (receiving == CURLE_OK && got > 0) {
      used += got;
      continue;
    }
    if (receiving != CURLE_OK && receiving != CURLE_AGAIN) {
      return failed(receiving);
    }
    const bool ended = receiving == CURLE_OK;
    const HttpAnswer::Reading reading = HttpAnswer::read(answer.mutableView().first(used), ended, limits);
    switch (reading.state) {
      case HttpAnswer::Reading::State::whole: {
        Outcome outcome;
        outcome.status = reading.status;
        outcome.body = crypto::SecureBytes(answer.view().subspan(reading.bodyAt, reading.bodySize));
        return outcome;
      }
      case HttpAnswer::Reading::State::malformed:
        return failed(CURLE_WEIRD_SERVER_REPLY);
      case HttpAnswer::Reading::State::tooLarge:
        return failed(CURLE_FILESIZE_EXCEEDED, true);
      case HttpAnswer::Reading::State::cutShort:
        return failed(used == 0 ? CURLE_GOT_NOTHING : CURLE_PARTIAL_FILE);
      case HttpAnswer::Reading::State::partial:
        break;
    }
    if (used == answer.size()) {
      return failed(CURLE_FILESIZE_EXCEEDED, true);
    }
    if (!waitFor(socket, POLLIN, call, deadline)) {
      return failed(CURLE_OPERATION_TIMEDOUT);
    }
  }
}

}  // namespace vellacort::platform::WipedExchange
