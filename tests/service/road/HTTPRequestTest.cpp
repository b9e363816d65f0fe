/*
 * Feeds raw bytes to the request parser and checks the state it reaches, with no socket involved.
 * A request starts in head, waits in body while a declared length has not fully come, and finishes
 * as ready, refused with a sentence, or dropped with none. feed takes bytes as they arrive; end
 * says the peer has closed, which settles a request still waiting. Method, path and body are
 * looked at once it is ready, the sentence once it is refused.
 */
#include "service/road/HTTPRequest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vellacort::service {
namespace {

using State = HTTPRequest::State;

// The span borrows the text's bytes and copies nothing, so the text must outlive the feed call it
// is passed to.
std::span<const std::uint8_t> view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// read feeds `bytes` in one go, then ends the request when `close` says so.
HTTPRequest read(std::string_view bytes, bool close = false) {
  HTTPRequest request;
  request.feed(view(bytes));
  if (close) {
    request.end();
  }
  return request;
}

TEST(HTTPRequestTest, ReadsMethodPathAndBody) {
  const struct {
    const char* why;
    std::string bytes;
    const char* method;
    const char* path;
    // A request without a body is expected to give an empty object, not null, so routes can look
    // up keys without a check first.
    nlohmann::json body;
  } kCases[] = {
      {"a plain GET", "GET /v1/health HTTP/1.1\r\nHost: mac\r\n\r\n", "GET", "/v1/health", nlohmann::json::object()},
      {"the query is dropped", "GET /v1/health?x=1 HTTP/1.1\r\n\r\n", "GET", "/v1/health", nlohmann::json::object()},
      {"runs of spaces", "GET    /v1/card     HTTP/1.1\r\n\r\n", "GET", "/v1/card", nlohmann::json::object()},
      {"no protocol version", "GET /v1/card\r\n\r\n", "GET", "/v1/card", nlohmann::json::object()},
      {"the method as sent", "get /v1/health\r\n\r\n", "get", "/v1/health", nlohmann::json::object()},
      {"no percent-decoding", "GET /v1/%41/../x\r\n\r\n", "GET", "/v1/%41/../x", nlohmann::json::object()},
      {"a body",
       "POST /v1/deny HTTP/1.1\r\ncontent-length: 18\r\n\r\n{\"request_id\":\"r\"}",
       "POST",
       "/v1/deny",
       {{"request_id", "r"}}},
      {"the name in any case, the value trimmed", "POST /x\r\nCONTENT-Length: \t 2 \t\r\n\r\n{}", "POST", "/x",
       nlohmann::json::object()},
      {"bytes past the length are ignored",
       "POST /x\r\ncontent-length: 8\r\n\r\n{\"a\":1}  garbage",
       "POST",
       "/x",
       {{"a", 1}}},
      {"leading colons before the name", "POST /x\r\n::content-length: 8\r\n\r\n{\"a\":2} ", "POST", "/x", {{"a", 2}}},
      {"the last length counts",
       "POST /x\r\ncontent-length: 99\r\ncontent-length: 8\r\n\r\n{\"a\":3}  ",
       "POST",
       "/x",
       {{"a", 3}}},
      {"an empty value is skipped",
       "POST /x\r\ncontent-length: 7\r\ncontent-length:\r\n\r\n{\"a\":4}",
       "POST",
       "/x",
       {{"a", 4}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const HTTPRequest request = read(c.bytes);
    ASSERT_EQ(State::ready, request.state());
    EXPECT_EQ(c.method, request.method());
    EXPECT_EQ(c.path, request.path());
    EXPECT_EQ(c.body, request.body());
  }
}

// The bytes after most of these heads would parse as JSON, so an empty object shows they were not
// taken as the body. The twenty-digit length does not fit 64 bits and counts as 0, like the words.
TEST(HTTPRequestTest, ALengthThatIsNoPositiveNumberMeansNoBody) {
  const char* const kHeads[] = {
      "POST /x\r\ncontent-length: abc\r\n\r\n{\"a\":1}",
      "POST /x\r\ncontent-length: -8\r\n\r\n{\"a\":1}",
      "POST /x\r\ncontent-length: 0\r\n\r\n{\"a\":1}",
      "POST /x\r\ncontent-length: 99999999999999999999\r\n\r\n{\"a\":1}",
      "POST /x\r\ncontent-length: 1 2\r\n\r\n{\"a\":1}",
      "POST /x\r\ncontent-length : 8\r\n\r\n{\"a\":1}",  // a space before the colon is another name
      "POST /x\r\ncontent-length: \r\n\r\n{\"a\":1}",    // a blank value counts as 0
      "POST /x\r\n\r\n{\"a\":1}",
  };
  for (const char* head : kHeads) {
    SCOPED_TRACE(head);
    const HTTPRequest request = read(head);
    ASSERT_EQ(State::ready, request.state());
    EXPECT_EQ(nlohmann::json::object(), request.body());
  }
}

TEST(HTTPRequestTest, RefusesWithTheSentenceShown) {
  const struct {
    const char* why;
    std::string bytes;
    // Needed for a body shorter than its length: 20 bytes are declared and 5 sent, so without end
    // the request would go on waiting instead of being refused.
    bool close;
    const char* sentence;
  } kCases[] = {
      {"one word", "GET\r\n\r\n", false, "unreadable request"},
      {"an empty request line", "\r\n\r\n", false, "unreadable request"},
      {"a head that is not UTF-8", "GET /v1/\xff\xfe HTTP/1.1\r\n\r\n", false, "unreadable request"},
      {"a length one past the limit", "POST /x\r\ncontent-length: 524289\r\n\r\n", false, "that body is too large"},
      {"a JSON array", "POST /x\r\ncontent-length: 2\r\n\r\n[]", false, "that is not json"},
      {"a JSON number", "POST /x\r\ncontent-length: 1\r\n\r\n7", false, "that is not json"},
      {"not JSON at all", "POST /x\r\ncontent-length: 5\r\n\r\nhello", false, "that is not json"},
      {"a key given twice", "POST /x\r\ncontent-length: 15\r\n\r\n{\"a\":1,\"a\":\"b\"}", false,
       "that body names a key twice"},
      {"a key given twice deeper down", "POST /x\r\ncontent-length: 22\r\n\r\n{\"o\":{\"k\":true,\"k\":1}}", false,
       "that body names a key twice"},
      {"a key given twice in a body that is no JSON", "POST /x\r\ncontent-length: 14\r\n\r\n{\"a\":1,\"a\":2,}", false,
       "that is not json"},
      {"a short body when the peer closes", "POST /x\r\ncontent-length: 20\r\n\r\n{\"a\":", true, "that is not json"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const HTTPRequest request = read(c.bytes, c.close);
    // No body byte follows the head that declares 524289, so the refusal has to come from the
    // length alone. With both a repeated key and a trailing comma, the syntax error decides the
    // sentence.
    ASSERT_EQ(State::refused, request.state());
    EXPECT_EQ(c.sentence, request.refusal());
  }
}

TEST(HTTPRequestTest, TakesALengthOfExactlyTheLimit) {
  // The wrapping {"pad":" is 8 bytes and the closing "} is 2, so a pad of kMaxBody - 10 makes the
  // body exactly the limit.
  std::string body = "{\"pad\":\"" + std::string(HTTPRequest::kMaxBody - 10, 'x') + "\"}";
  ASSERT_EQ(HTTPRequest::kMaxBody, body.size());
  HTTPRequest request;
  request.feed(view("POST /x\r\ncontent-length: 524288\r\n\r\n"));
  ASSERT_EQ(State::body, request.state());
  // 524288 bytes in pieces of 8192 make 64 feeds, and the request may become ready only with the
  // last.
  for (std::size_t at = 0; at < body.size(); at += 8192) {
    request.feed(view(std::string_view(body).substr(at, 8192)));
  }
  ASSERT_EQ(State::ready, request.state());
  EXPECT_EQ(HTTPRequest::kMaxBody - 10, request.body()["pad"].get<std::string>().size());
}

TEST(HTTPRequestTest, AShortBodyIsTakenAsItIsWhenThePeerCloses) {
  HTTPRequest request;
  request.feed(view("POST /x\r\ncontent-length: 30\r\n\r\n{\"a\":1}"));
  // 7 of the 30 declared bytes are in. They already form whole JSON, yet feed must keep waiting;
  // only end settles for what has come.
  EXPECT_EQ(State::body, request.state());
  EXPECT_EQ(State::ready, request.end());
  EXPECT_EQ(nlohmann::json({{"a", 1}}), request.body());
}

TEST(HTTPRequestTest, FindsTheHeadEndAcrossPiecesSentOneByteAtATime) {
  const std::string bytes = "POST /v1/deny\r\ncontent-length: 2\r\n\r\n{}";
  HTTPRequest request;
  // c is a new copy on each turn and view only borrows it, so the request must keep its own copy
  // of what it was fed. The four bytes that end the head also arrive in four separate feeds.
  for (char c : bytes) {
    request.feed(view(std::string_view(&c, 1)));
  }
  ASSERT_EQ(State::ready, request.state());
  EXPECT_EQ("/v1/deny", request.path());
}

TEST(HTTPRequestTest, DropsWithoutAnAnswer) {
  const struct {
    const char* why;
    std::string bytes;
  } kCases[] = {
      {"the peer closes before the head ends", "GET /v1/health HTTP/1.1\r\n"},
      {"lines ending in a bare LF never end the head", "GET /v1/health HTTP/1.1\n\n"},
      {"a lone CR does not end a line", "GET /v1/health\r\r\n\r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    HTTPRequest request;
    // None of these holds the full CR LF CR LF, so feed stays in head and end drops the request
    // rather than refusing it with a sentence.
    EXPECT_EQ(State::head, request.feed(view(c.bytes)));
    EXPECT_EQ(State::dropped, request.end());
  }
}

TEST(HTTPRequestTest, DropsAHeadThatOutgrowsTheLimit) {
  HTTPRequest request;
  const std::string chunk(8192, 'a');
  std::size_t fed = 0;
  while (request.state() == State::head) {
    request.feed(view(chunk));
    fed += chunk.size();
  }
  EXPECT_EQ(State::dropped, request.state());
  // The limit is 64 chunks of 8192. A head of exactly that size is still being read, and the 65th
  // chunk drops it, so the loop stops at 65 chunks, or 532480 bytes.
  EXPECT_EQ(HTTPRequest::kMaxBody + 8192, fed);
  // Nothing read afterwards revives it.
  EXPECT_EQ(State::dropped, request.feed(view("\r\n\r\n")));
}

// 0 stands for empty and unreadable text as well as a real zero, so a caller cannot tell them
// apart. A negative number comes back as it is, and one past INT64_MAX gives 0 instead of being
// clamped.
TEST(HTTPRequestTest, ContentLengthReadsSignedDecimalsOnly) {
  const struct {
    const char* text;
    std::int64_t value;
  } kCases[] = {
      {"42", 42},
      {" 42\t", 42},
      {"+42", 42},
      {"-42", -42},
      {"", 0},
      {"4 2", 0},
      {"0x10", 0},
      {"+-1", 0},
      {"-", 0},
      {"1e3", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, HTTPRequest::contentLength(c.text));
  }
}

}  // namespace
}  // namespace vellacort::service
