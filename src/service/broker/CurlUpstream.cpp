#include "service/broker/CurlUpstream.hpp"

#include <curl/curl.h>

#include <cstring>
#include <string_view>

#include "platform/CappedBody.hpp"
#include "platform/CurlHandle.hpp"
#include "platform/CurlList.hpp"
#include "platform/LockedCurl.hpp"
#include "service/broker/AnswerHead.hpp"

namespace vellacort::service {
namespace {

// Transfer is what the callbacks fill for one call; only the calling
// thread touches it.
struct Transfer {
  explicit Transfer(AnswerHead::Caps caps) : head(caps) {}
  bool failed = false;  // the head's or the deadline's callback threw
  AnswerHead head;
  CurlUpstream::SteadyNow now;
  std::chrono::steady_clock::time_point deadline;
  bool pastDeadline = false;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  try {
    // A line the head refuses ends the transfer with a write error, which
    // is ours.
    return transfer->head.take(std::string_view(data, length)) ? length : 0;
  } catch (...) {
    transfer->failed = true;
    return 0;
  }
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(context);
  try {
    if (transfer->now() >= transfer->deadline) {
      transfer->pastDeadline = true;
      return 1;
    }
    return 0;
  } catch (...) {
    transfer->failed = true;
    return 1;
  }
}

bool carriesBody(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

}  // namespace

CurlUpstream::CurlUpstream() : CurlUpstream(Testing{}) {}

CurlUpstream::CurlUpstream(Testing testing) : testing_(std::move(testing)) {
  if (!testing_.now) {
    testing_.now = [] { return std::chrono::steady_clock::now(); };
  }
}

UpstreamAnswer CurlUpstream::call(const UpstreamCall& request) {
  Transfer transfer({request.maxHeaders, request.maxHeaderBytes});
  transfer.now = testing_.now;
  transfer.deadline = transfer.now() + kDeadline;

  const platform::CurlHandle easy = platform::CurlHandle::open();
  if (!easy) {
    throw UpstreamError(UpstreamError::Kind::transport, CURLE_FAILED_INIT, "no libcurl handle");
  }
  CURL* handle = easy.get();
  // The body is kept up to the cap; the piece that passes it is cut there,
  // so a truncated answer still shows its beginning.
  std::string body;
  platform::CappedBody capped(request.maxBody, platform::CappedBody::Crossing::cut, [&body](std::string_view piece) {
    body.append(piece);
    return true;
  });

  platform::CurlList headers;
  bool namesAccept = false;
  bool namesContentType = false;
  bool namesAcceptEncoding = false;
  for (const auto& [name, value] : request.headers) {
    namesAccept = namesAccept || name == "accept";
    namesContentType = namesContentType || name == "content-type";
    namesAcceptEncoding = namesAcceptEncoding || name == "accept-encoding";
    // "name: value" and a NUL, built in wiped memory; libcurl copies it.
    crypto::SecureBytes line(name.size() + 2 + value.size() + 1);
    std::memcpy(line.data(), name.data(), name.size());
    std::memcpy(line.data() + name.size(), ": ", 2);
    if (!value.empty()) {
      std::memcpy(line.data() + name.size() + 2, value.data(), value.size());
    }
    if (!headers.add(reinterpret_cast<const char*>(line.data()))) {
      throw UpstreamError(UpstreamError::Kind::transport, CURLE_OUT_OF_MEMORY, "no room for a header");
    }
  }
  // An empty value after the colon tells libcurl not to send its own.
  // Decoding is on (below), and libcurl would otherwise name the codings
  // it reads.
  bool added = headers.add("Expect:");
  if (!namesAcceptEncoding) {
    added = added && headers.add("Accept-Encoding:");
  }
  if (!namesAccept) {
    added = added && headers.add("Accept:");
  }
  if (!namesContentType) {
    added = added && headers.add("Content-Type:");
  }
  if (!added) {
    throw UpstreamError(UpstreamError::Kind::transport, CURLE_OUT_OF_MEMORY, "no room for a header");
  }

  platform::CurlList connectTo;
  for (const auto& entry : testing_.connectTo) {
    if (!connectTo.add(entry.c_str())) {
      throw UpstreamError(UpstreamError::Kind::transport, CURLE_OUT_OF_MEMORY, "no room for a mapping");
    }
  }

  const long connectMillis = std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout).count();
  CURLcode set = CURLE_OK;
  auto option = [&set](CURLcode result) {
    if (set == CURLE_OK) {
      set = result;
    }
  };
  option(platform::LockedCurl::lockDown(
      handle, {request.url.c_str(), "https", connectMillis, &testing_.caFile, connectTo.get()}));
  option(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  option(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  // The body is decoded from whatever content or transfer coding the
  // upstream chose, asked for or not, and a coding libcurl cannot undo
  // fails the call: an upstream that repeats the credential must never
  // hand it on in a form the redaction cannot read. "identity" is only what
  // libcurl would name if its own header were not held back above.
  option(curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "identity"));
  option(curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 1L));
  if (!request.body.empty() || carriesBody(request.method)) {
    // An explicit body, also an empty one, so libcurl reads nothing from
    // standard input and states the length.
    option(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
    option(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data()));
  } else {
    option(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  }
  option(capped.attach(handle));
  option(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader));
  option(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer));
  option(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
  option(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress));
  option(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer));
  if (set != CURLE_OK) {
    throw UpstreamError(UpstreamError::Kind::transport, set, curl_easy_strerror(set));
  }

  const CURLcode result = curl_easy_perform(handle);
  if (transfer.pastDeadline) {
    throw UpstreamError(UpstreamError::Kind::timeout, 0, "the call ran past its deadline");
  }
  if (transfer.head.over()) {
    throw UpstreamError(UpstreamError::Kind::oversized, 0, "the answer's head passed its caps");
  }
  if (transfer.head.codingUnread()) {
    // As a coding libcurl cannot undo: the body is in a form the
    // redaction cannot read.
    throw UpstreamError(UpstreamError::Kind::transport, CURLE_BAD_CONTENT_ENCODING,
                        curl_easy_strerror(CURLE_BAD_CONTENT_ENCODING));
  }
  const bool cappedByUs = result == CURLE_WRITE_ERROR && capped.over() && !capped.failed() && !transfer.failed;
  if (result != CURLE_OK && !cappedByUs) {
    throw UpstreamError(UpstreamError::Kind::transport, result, curl_easy_strerror(result));
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0) {
    throw UpstreamError(UpstreamError::Kind::unreadable, 0, "no HTTP status came back");
  }
  UpstreamAnswer answer;
  answer.status = status;
  answer.headers = transfer.head.takeHeaders();
  answer.body = std::move(body);
  answer.truncated = capped.over();
  return answer;
}

}  // namespace vellacort::service
