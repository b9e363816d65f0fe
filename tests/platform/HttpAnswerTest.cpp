/*
 * Feeds HttpAnswer::read complete, cut, broken and oversized HTTP answers as plain bytes, with no
 * connection involved, and checks the state, status and body it reports. A read depends on the
 * bytes so far, on whether the connection has ended, and on the caps; the same bytes may be
 * partial with one flag and cut short with the other. Most cases go through readOf, while the last
 * test calls read itself to see where the body lies in the buffer.
 */
#include "platform/HttpAnswer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellacort::platform {
namespace {

using State = HttpAnswer::Reading::State;

// The head may take 200 bytes and the body 64, so short literals reach either cap; changing one
// shifts the cases written to sit at or just past it.
constexpr HttpAnswer::Limits kLimits{200, 64};

// Read is what reading an answer gave, with its body copied out.
struct Read {
  State state = State::partial;
  int status = 0;
  std::string body;
};

// The answer is copied because read may move a chunked body within its buffer. bodyAt and bodySize
// are used only for a whole answer; in other states the body stays empty.
Read readOf(const std::string& answer, bool ended, HttpAnswer::Limits limits = kLimits) {
  std::vector<std::uint8_t> buffer(answer.begin(), answer.end());
  const HttpAnswer::Reading reading = HttpAnswer::read(buffer, ended, limits);
  Read out{reading.state, reading.status, {}};
  if (reading.state == State::whole) {
    out.body.assign(buffer.begin() + static_cast<std::ptrdiff_t>(reading.bodyAt),
                    buffer.begin() + static_cast<std::ptrdiff_t>(reading.bodyAt + reading.bodySize));
  }
  return out;
}

// Every way an answer may be framed gives its status and body; an answer
// read before it is all there reads as partial, and as cut short once the
// connection has ended, up to its last byte.
TEST(HttpAnswerTest, ReadsEveryFramingWholeAndNoSoonerThanItEnds) {
  // In the first chunked case 5 gives "hello" and A, hexadecimal for 10, gives ", world 12". The
  // case with both framings declares 99 bytes, past the body's cap, yet must read whole: a length
  // that chunks override is not held against the cap.
  const struct {
    const char* why;
    std::string answer;
    bool needsEnd;  // framed by the end of the connection
    int status;
    std::string body;
  } kCases[] = {
      {"a Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello"},
      {"an empty Content-Length body", "HTTP/1.1 400 Bad\r\nContent-Length: 0\r\n\r\n", false, 400, ""},
      {"chunks, with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\nA\r\n, world 12\r\n0\r\nT: v\r\n\r\n",
       false, 200, "hello, world 12"},
      {"chunks win over a Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\ntransfer-encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 200,
       "abc"},
      {"lines ended by LF alone", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok", false, 200, "ok"},
      {"chunk lines ended by LF alone", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nok\n0\n\n", false, 200,
       "ok"},
      {"interim answers first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       false, 201, "ok"},
      {"a status line without a reason", "HTTP/1.1 302\r\nContent-Length: 1\r\n\r\nx", false, 302, "x"},
      {"no content, whatever follows", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, ""},
      {"framed by the end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", true, 200, "to the end"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // An answer that frames itself must be whole while the connection is still open.
    const Read whole = readOf(c.answer, c.needsEnd);
    EXPECT_EQ(State::whole, whole.state);
    EXPECT_EQ(c.status, whole.status);
    EXPECT_EQ(c.body, whole.body);
    for (std::size_t cut = 0; cut < c.answer.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(State::partial, readOf(c.answer.substr(0, cut), false).state);
      // With its head complete, an answer framed by the end cannot be told from a shorter whole
      // one, so cutShort is expected only for cuts below 38, where the body starts. A new case of
      // this kind needs a CRLF blank line, or find gives npos and adding 4 wraps to 3.
      if (!c.needsEnd || cut < c.answer.find("\r\n\r\n") + 4) {
        EXPECT_EQ(State::cutShort, readOf(c.answer.substr(0, cut), true).state);
      }
    }
  }
}

TEST(HttpAnswerTest, RefusesWhatItCannotReadAndWhatPassesItsCaps) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each interim head fits the cap alone, so only a running total refuses the final head that
  // follows them.
  std::string interims;
  for (int i = 0; i < 8; ++i) {
    interims += "HTTP/1.1 100 Continue\r\n\r\n";  // 25 bytes each, the head's cap in all
  }
  const struct {
    const char* why;
    std::string answer;
    State state;
  } kCases[] = {
      {"no status line", "nonsense\r\n\r\n", State::malformed},
      {"another protocol", "HTTP/2 200\r\n\r\n", State::malformed},
      {"a status of two digits", "HTTP/1.1 99 Odd\r\n\r\n", State::malformed},
      {"a switch of protocols", "HTTP/1.1 101 Switching\r\n\r\n", State::malformed},
      {"a line without a name", "HTTP/1.1 200 OK\r\nno colon\r\n\r\n", State::malformed},
      {"a folded line", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", State::malformed},
      {"a Content-Length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", State::malformed},
      {"two Content-Lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       State::malformed},
      {"a coding that was not asked for", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       State::malformed},
      {"a chunk size that is no number", chunked + "zz\r\n", State::malformed},
      {"a chunk size past sixteen digits", chunked + "00000000000000001\r\n", State::malformed},
      {"a chunk without its line end", chunked + "2\r\nokX", State::malformed},
      {"a chunk-size line past its cap", chunked + "1;" + std::string(1100, 'e'), State::malformed},
      {"a head past its cap", "HTTP/1.1 200 OK\r\nX: " + std::string(200, 'p') + "\r\n\r\n", State::tooLarge},
      {"a head line that never ends", "HTTP/1.1 200 OK\r\nX: " + std::string(300, 'p'), State::tooLarge},
      {"interim heads count towards the cap", interims + "HTTP/1.1 200 OK\r\n\r\n", State::tooLarge},
      {"a Content-Length past the body's cap", "HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n", State::tooLarge},
      {"chunks past the body's cap", chunked + "40\r\n" + std::string(64, 'a') + "\r\n1\r\n", State::tooLarge},
      {"trailers past the head's cap", chunked + "0\r\nT: " + std::string(200, 't'), State::tooLarge},
  };
  // The connection counts as open, so each refusal must come from the bytes at hand. Chunk size 40
  // is hexadecimal for 64 and fills the body's cap; the next size line, 1, is refused before its
  // byte arrives.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.state, readOf(c.answer, false).state);
  }
  // An answer framed by the end passes the body's cap as soon as it does.
  EXPECT_EQ(State::tooLarge, readOf("HTTP/1.1 200 OK\r\n\r\n" + std::string(65, 'b'), false).state);
  EXPECT_EQ(State::whole, readOf("HTTP/1.1 200 OK\r\n\r\n" + std::string(64, 'b'), true).state);
  // Nothing at all is an answer cut short.
  EXPECT_EQ(State::cutShort, readOf("", true).state);
}

// A chunked body is moved together where it lies; what follows the answer
// is not read.
TEST(HttpAnswerTest, MovesAChunkedBodyTogetherInPlace) {
  // The chunk data holds a bare LF and a bare CR, so chunks must be taken by their sizes 4, 1 and
  // 3, not by looking for line ends.
  const std::string answer =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab\nc\r\n1\r\n\r\r\n3\r\nxyz\r\n0\r\n\r\nHTTP/1.1 500";
  std::vector<std::uint8_t> buffer(answer.begin(), answer.end());
  const auto reading = HttpAnswer::read(buffer, false, kLimits);
  ASSERT_EQ(State::whole, reading.state);
  EXPECT_EQ(answer.find("\r\n\r\n") + 4, reading.bodyAt);
  EXPECT_EQ("ab\nc\rxyz", std::string(buffer.begin() + static_cast<std::ptrdiff_t>(reading.bodyAt),
                                      buffer.begin() + static_cast<std::ptrdiff_t>(reading.bodyAt + reading.bodySize)));
}

}  // namespace
}  // namespace vellacort::platform
