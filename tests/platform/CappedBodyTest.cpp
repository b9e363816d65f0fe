/*
 * Runs real libcurl transfers of a local file through a body that counts bytes against a cap and
 * hands the accepted ones to a callback. The fixture writes the file and fetches it in pieces of
 * known size, so the byte at which a transfer stops can be worked out in advance. The tests then
 * compare curl's result with what the body reports and with what the callback received.
 */
#include "platform/CappedBody.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/CurlHandle.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

using Crossing = CappedBody::Crossing;

// A body of four pieces of 1024 bytes each, as libcurl hands a local file
// on with its smallest buffer, each byte telling its place.
class CappedBodyTransfer : public ::testing::Test {
 protected:
  static constexpr std::size_t kPiece = 1024;

  void SetUp() override {
    for (std::size_t i = 0; i < 4 * kPiece; ++i) {
      content_ += static_cast<char>('a' + i % 26);
    }
    const auto file = dir_.path() / "body";
    // The unnamed stream is closed at the end of this statement, so the content is on disk before
    // curl opens the file.
    std::ofstream(file, std::ios::binary) << content_;
    url_ = "file://" + file.string();
  }

  CURLcode fetch(CappedBody& body) {
    const CurlHandle handle = CurlHandle::open();
    EXPECT_TRUE(handle);
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle.get(), CURLOPT_URL, url_.c_str()));
    // curl_easy_setopt is variadic and reads a long for this option, so the cast is needed where
    // size_t and long differ.
    EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle.get(), CURLOPT_BUFFERSIZE, static_cast<long>(kPiece)));
    EXPECT_EQ(CURLE_OK, body.attach(handle.get()));
    return curl_easy_perform(handle.get());
  }

  testing::TempDir dir_;
  std::string content_;
  std::string url_;
};

TEST_F(CappedBodyTransfer, KeepsWithinTheCapAndStopsPastIt) {
  // A cap of 2500 falls 452 bytes into the third piece: dropped keeps the two whole pieces, 2048
  // bytes, and cut keeps all 2500. Meeting the cap exactly is not over; the body is over once a
  // further byte arrives, as with a cap of 2048.
  const struct {
    const char* why;
    std::uint64_t cap;
    Crossing crossing;
    std::size_t kept;
    bool over;
  } kCases[] = {
      {"a cap the body meets exactly", 4 * kPiece, Crossing::dropped, 4 * kPiece, false},
      {"a cap the body meets exactly, cut", 4 * kPiece, Crossing::cut, 4 * kPiece, false},
      {"a cap inside the third piece drops it whole", 2500, Crossing::dropped, 2 * kPiece, true},
      {"a cap inside the third piece cuts it there", 2500, Crossing::cut, 2500, true},
      {"a cap at a piece's end", 2 * kPiece, Crossing::dropped, 2 * kPiece, true},
      {"a cap at a piece's end, cut", 2 * kPiece, Crossing::cut, 2 * kPiece, true},
      {"no room at all", 0, Crossing::cut, 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string kept;
    CappedBody body(c.cap, c.crossing, [&kept](std::string_view piece) {
      kept.append(piece);
      return true;
    });
    EXPECT_EQ(c.over ? CURLE_WRITE_ERROR : CURLE_OK, fetch(body));
    EXPECT_EQ(c.over, body.over());
    EXPECT_FALSE(body.failed());
    EXPECT_EQ(c.kept, body.kept());
    EXPECT_EQ(content_.substr(0, c.kept), kept);
  }
}

TEST_F(CappedBodyTransfer, AKeepThatRefusesOrThrowsStopsTheTransfer) {
  int calls = 0;
  // The first piece is accepted and the second refused, so there are two calls but 1024 bytes
  // kept: a refused piece is not counted.
  CappedBody refusing(4 * kPiece, Crossing::cut, [&calls](std::string_view) { return ++calls < 2; });
  EXPECT_EQ(CURLE_WRITE_ERROR, fetch(refusing));
  EXPECT_EQ(2, calls);
  EXPECT_TRUE(refusing.failed());
  EXPECT_FALSE(refusing.over());
  EXPECT_EQ(kPiece, refusing.kept());

  // An exception must not pass through curl's C frames, so the body has to catch it and report a
  // failed write instead.
  CappedBody throwing(4 * kPiece, Crossing::dropped, [](std::string_view) -> bool { throw std::bad_alloc(); });
  EXPECT_EQ(CURLE_WRITE_ERROR, fetch(throwing));
  EXPECT_TRUE(throwing.failed());
  EXPECT_EQ(0u, throwing.kept());
}

}  // namespace
}  // namespace vellacort::platform
