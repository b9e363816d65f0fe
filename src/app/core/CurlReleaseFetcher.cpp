/*
 * Performs one GET on a curl handle of its own, passing the body to the caller's sink in pieces
 * while counting it against a cap. Setup and transfer failures throw FetchError, but an oversized
 * body is returned as a result with tooLarge set. The lists and the body must outlive the
 * transfer, since curl uses them while it runs.
 */
#include "app/core/CurlReleaseFetcher.hpp"

#include <algorithm>
#include <string_view>

#include <curl/curl.h>

#include "platform/CappedBody.hpp"
#include "platform/CurlHandle.hpp"
#include "platform/CurlList.hpp"
#include "platform/LockedCurl.hpp"

namespace vellacort::app {
namespace {

// appendTo adds `line` to `list`.
void appendTo(platform::CurlList& list, const std::string& line) {
  if (!list.add(line.c_str())) {
    throw FetchError("the HTTP client could not start");
  }
}

}  // namespace

Fetched CurlReleaseFetcher::get(const std::string& url, std::uint64_t cap, const Sink& sink,
                                std::chrono::milliseconds timeout) {
  const platform::CurlHandle owner = platform::CurlHandle::open();
  if (!owner) {
    throw FetchError("the HTTP client could not start");
  }
  platform::CurlList headers;
  appendTo(headers, "Accept:");  // no header of libcurl's own
  platform::CurlList connectTo;
  for (const auto& entry : testing_.connectTo) {
    appendTo(connectTo, entry);
  }

  // A piece past the cap goes nowhere: the sink gets whole pieces only.
  platform::CappedBody body(cap, platform::CappedBody::Crossing::dropped, [&sink](std::string_view piece) {
    return sink({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
  });
  // Curl takes a timeout of 0 as no limit, so zero or a negative value becomes 1 ms; the upper
  // bound is one day.
  const long millis = static_cast<long>(std::clamp<std::int64_t>(timeout.count(), 1, 86'400'000));
  const long connectMillis = std::min<long>(millis, std::chrono::milliseconds(kConnectTimeout).count());
  CURL* handle = owner.get();
  CURLcode set =
      platform::LockedCurl::lockDown(handle, {url.c_str(), "https", connectMillis, &testing_.caFile, connectTo.get()});
  // Keeps the first failure, so the single check below covers lockDown and these options.
  const auto option = [&](CURLcode code) {
    if (set == CURLE_OK) {
      set = code;
    }
  };
  option(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, millis));
  option(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap)));
  option(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  option(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  option(body.attach(handle));
  if (set != CURLE_OK) {
    throw FetchError(curl_easy_strerror(set));
  }

  const CURLcode done = curl_easy_perform(handle);
  Fetched fetched;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &fetched.status);
  fetched.bytes = body.kept();
  // Comes before the general check because CURLE_FILESIZE_EXCEEDED is also a non-OK code and would
  // be thrown there.
  if (body.over() || done == CURLE_FILESIZE_EXCEEDED) {
    fetched.tooLarge = true;
    return fetched;
  }
  if (done != CURLE_OK) {
    // The flag is true once a response status arrived; curl reports 0 until then.
    throw FetchError(curl_easy_strerror(done), fetched.status != 0);
  }
  return fetched;
}

}  // namespace vellacort::app
