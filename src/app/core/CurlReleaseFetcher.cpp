#include "app/core/CurlReleaseFetcher.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "platform/LockedCurl.hpp"

namespace vellacort::app {
namespace {

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Transfer carries one body to its sink, counting against the cap.
struct Transfer {
  const ReleaseFetcher::Sink* sink = nullptr;
  std::uint64_t cap = 0;
  std::uint64_t used = 0;
  bool tooLarge = false;
};

// onBody hands the body on up to the cap and stops the transfer past it.
// It runs inside libcurl and throws nothing.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  if (bytes > transfer->cap - transfer->used) {
    transfer->tooLarge = true;
    return 0;
  }
  try {
    if (!(*transfer->sink)({reinterpret_cast<const std::uint8_t*>(data), bytes})) {
      return 0;
    }
  } catch (...) {
    return 0;
  }
  transfer->used += bytes;
  return bytes;
}

// append adds `line` to `list`, keeping the list owned on every path.
void append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) {
    throw FetchError("the HTTP client could not start");
  }
  static_cast<void>(list.release());
  list.reset(next);
}

}  // namespace

Fetched CurlReleaseFetcher::get(const std::string& url, std::uint64_t cap, const Sink& sink,
                                std::chrono::milliseconds timeout) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const std::unique_ptr<CURL, CurlFree> owner(curl_easy_init());
  if (!owner) {
    throw FetchError("the HTTP client could not start");
  }
  Slist headers;
  append(headers, "Accept:");  // no header of libcurl's own
  Slist connectTo;
  for (const auto& entry : testing_.connectTo) {
    append(connectTo, entry);
  }

  Transfer transfer;
  transfer.sink = &sink;
  transfer.cap = cap;
  const long millis = static_cast<long>(std::clamp<std::int64_t>(timeout.count(), 1, 86'400'000));
  const long connectMillis = std::min<long>(millis, std::chrono::milliseconds(kConnectTimeout).count());
  CURL* handle = owner.get();
  CURLcode set =
      platform::LockedCurl::lockDown(handle, {url.c_str(), "https", connectMillis, &testing_.caFile, connectTo.get()});
  const auto option = [&](CURLcode code) {
    if (set == CURLE_OK) {
      set = code;
    }
  };
  option(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, millis));
  option(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap)));
  option(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  option(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  option(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody));
  option(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
  if (set != CURLE_OK) {
    throw FetchError(curl_easy_strerror(set));
  }

  const CURLcode done = curl_easy_perform(handle);
  Fetched fetched;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &fetched.status);
  fetched.bytes = transfer.used;
  if (transfer.tooLarge || done == CURLE_FILESIZE_EXCEEDED) {
    fetched.tooLarge = true;
    return fetched;
  }
  if (done != CURLE_OK) {
    throw FetchError(curl_easy_strerror(done));
  }
  return fetched;
}

}  // namespace vellacort::app
