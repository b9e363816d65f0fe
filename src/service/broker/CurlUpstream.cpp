#include "service/broker/CurlUpstream.hpp"

#include <curl/curl.h>

#include <cstring>
#include <string_view>

#include "crypto/Ascii.hpp"
#include "kit/Text.hpp"
#include "platform/CappedBody.hpp"
#include "platform/CurlHandle.hpp"
#include "platform/CurlList.hpp"
#include "platform/LockedCurl.hpp"

namespace vellacort::service {
namespace {

// Transfer is what the callbacks fill for one call; only the calling
// thread touches it.
struct Transfer {
  bool failed = false;  // the head's or the deadline's callback threw
  std::map<std::string, std::string> headers;
  std::string lastHeader;  // for a folded continuation line
  std::size_t maxHeaders = 0;
  std::size_t maxHeaderBytes = 0;
  std::size_t headerLines = 0;  // of every response of the call, interim ones too
  std::size_t headerBytes = 0;
  bool headersOver = false;
  CurlUpstream::SteadyNow now;
  std::chrono::steady_clock::time_point deadline;
  bool pastDeadline = false;
};

// trimmed drops the blanks around a header line's part; the line arrives
// with its line ending, so its end sheds CR and LF too, its start does not.
std::string_view trimmed(std::string_view text) {
  return kit::Text::trimAsciiBlanks(text.substr(0, text.find_last_not_of(" \t\r\n") + 1));
}

bool isCookie(std::string_view lowerName) { return lowerName == "set-cookie" || lowerName == "set-cookie2"; }

// namesACoding is whether a header names a coding of the body: the body is
// answered decoded, so what it said no longer holds.
bool namesACoding(std::string_view lowerName) {
  return lowerName == "content-encoding" || lowerName == "transfer-encoding";
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  try {
    const std::string_view line(data, length);
    // Counted over the whole call, so an endless run of interim answers
    // meets the cap as surely as one long head.
    transfer->headerBytes += length;
    const bool counts = !line.starts_with("HTTP/") && !trimmed(line).empty();
    transfer->headerLines += counts ? 1 : 0;
    if (transfer->headerBytes > transfer->maxHeaderBytes || transfer->headerLines > transfer->maxHeaders) {
      transfer->headersOver = true;
      return 0;  // libcurl ends the transfer with a write error, which is ours
    }
    if (line.starts_with("HTTP/")) {
      // A new response begins (after a 100 Continue, say): only the final
      // response's headers are answered.
      transfer->headers.clear();
      transfer->lastHeader.clear();
      return length;
    }
    if ((line.starts_with(' ') || line.starts_with('\t')) && !transfer->lastHeader.empty()) {
      auto& value = transfer->headers[transfer->lastHeader];
      value += ' ';
      value += trimmed(line);
      return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return length;  // the blank line that ends the head, or noise
    }
    std::string name = crypto::asciiLower(trimmed(line.substr(0, colon)));
    if (isCookie(name) || namesACoding(name)) {
      transfer->lastHeader.clear();
      return length;
    }
    const std::string_view value = trimmed(line.substr(colon + 1));
    auto [entry, fresh] = transfer->headers.try_emplace(name, value);
    if (!fresh) {
      entry->second += ", ";
      entry->second += value;
    }
    transfer->lastHeader = std::move(name);
    return length;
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
  Transfer transfer;
  transfer.maxHeaders = request.maxHeaders;
  transfer.maxHeaderBytes = request.maxHeaderBytes;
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
  if (transfer.headersOver) {
    throw UpstreamError(UpstreamError::Kind::oversized, 0, "the answer's head passed its caps");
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
  answer.headers = std::move(transfer.headers);
  answer.body = std::move(body);
  answer.truncated = capped.over();
  return answer;
}

}  // namespace vellacort::service
