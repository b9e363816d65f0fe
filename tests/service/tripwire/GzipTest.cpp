/*
 * Checks the unpacking of gzip data under a size cap, and the sentence given for each way it can
 * fail. The inputs are mostly built by hand: rawDeflate makes the compressed body, and member puts
 * a header before it and a checksum and length after it, so a test can damage one chosen byte. The
 * reader inflates the first member, but takes the trailer from the last eight bytes of the data.
 * Several cases below rest on that split.
 */
#include "service/tripwire/Gzip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "service/base/ServiceError.hpp"
#include "support/Profiles.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::service {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::sentenceOf;

Bytes rawDeflate(const std::string& text) {
  z_stream stream{};
  // Negative window bits make zlib write raw deflate without its own header and trailer, which
  // member supplies in gzip form. EXPECT is used because the ASSERT macros do not compile in a
  // function that returns a value.
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  // The bound plus some slack lets a single deflate call with Z_FINISH complete, so no output loop
  // is needed.
  Bytes out(deflateBound(&stream, text.size()) + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  // The buffer was sized for the worst case. It is cut to the bytes written, or the trailer would
  // not follow the body directly.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void putWord(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    // Gzip stores its words lowest byte first.
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// member is one gzip member of `text`, with header flags `flags` followed by
// `fields` (the optional header fields, written by the caller).
Bytes member(const std::string& text, std::uint8_t flags = 0, const Bytes& fields = {}) {
  // The fixed ten bytes: two magic bytes, method 8 for deflate, the flags, four bytes of time,
  // extra flags and the system. The body starts at index 10 when there are no optional fields.
  Bytes out = {0x1f, 0x8b, 8, flags, 0, 0, 0, 0, 0, 3};
  out.insert(out.end(), fields.begin(), fields.end());
  const Bytes body = rawDeflate(text);
  out.insert(out.end(), body.begin(), body.end());
  putWord(out, static_cast<std::uint32_t>(
                   ::crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))));
  // The trailer is the CRC of the unpacked text followed by its length, in that order.
  putWord(out, static_cast<std::uint32_t>(text.size()));
  return out;
}

TEST(GzipTest, UnpacksWhatZlibAndTheFlagsWrite) {
  const std::string text = "{\"profile\": \"hello hello hello\"}";
  EXPECT_EQ(testing::bytesOf(text), Gzip::unpack(testing::gzipped(text), 1000));
  // Optional fields come in a fixed order: extra, name, comment, header CRC. An extra field starts
  // with a two-byte length, so {3, 0} announces three bytes; name and comment end at a zero. The
  // header CRC is stepped over without being compared, so any two bytes pass.
  const struct {
    const char* why;
    std::uint8_t flags;
    Bytes fields;
  } kCases[] = {
      {"no flags", 0, {}},
      {"a text flag and the reserved bits change nothing", 0x01 | 0x20 | 0x40 | 0x80, {}},
      {"an extra field", 0x04, {3, 0, 'a', 'b', 'c'}},
      {"a name", 0x08, {'p', '.', 'j', 0}},
      {"a comment", 0x10, {'h', 'i', 0}},
      {"any header CRC", 0x02, {0xde, 0xad}},
      {"all of them", 0x04 | 0x08 | 0x10 | 0x02, {0, 0, 'n', 0, 'c', 0, 1, 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(testing::bytesOf(text), Gzip::unpack(member(text, c.flags, c.fields), 1000));
  }
  // Empty content fits even a cap of 0.
  EXPECT_EQ(Bytes{}, Gzip::unpack(member(""), 0));
}

TEST(GzipTest, RefusesWithTheSentenceShown) {
  const std::string text = "a profile's text, long enough to compress into a few bytes of deflate";
  const Bytes good = member(text);
  Bytes flippedCrc = good;
  // The last eight bytes are the trailer, so this is the first CRC byte, and size() - 4 below is
  // the lowest length byte.
  flippedCrc[flippedCrc.size() - 8] ^= 0x01;
  Bytes longerSize = good;
  longerSize[longerSize.size() - 4] += 1;
  Bytes badBlock = member(text);
  badBlock[10] = 0xff;  // block type 3 does not exist
  // Keeps the header and four bytes of deflate data. The eight zeros added next stand in as a
  // trailer, so the missing data is noticed by the inflater and not by the length check.
  Bytes cut = Bytes(good.begin(), good.begin() + 14);
  putWord(cut, 0);
  putWord(cut, 0);
  Bytes twoMembers = member("first");
  const Bytes second = member("second");
  twoMembers.insert(twoMembers.end(), second.begin(), second.end());
  Bytes nameToTheEnd = {0x1f, 0x8b, 8, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'};
  // The order of checks shows in the sentences. With flags 0x0c the extra length of 9 jumps past
  // the end, yet the complaint is about the name, because the name is searched for before the
  // final position is checked. Two different members fail because the text of the first meets the
  // trailer of the second.
  const struct {
    const char* why;
    Bytes data;
    std::string sentence;
  } kCases[] = {
      {"nothing", {}, "that profile is not gzip: no gzip header"},
      {"nine bytes", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0}, "that profile is not gzip: no gzip header"},
      {"a zlib stream", {0x78, 0x9c, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "that profile is not gzip: no gzip header"},
      {"another method", {0x1f, 0x8b, 7, 0, 0, 0, 0, 0, 0, 3, 0, 0}, "that profile is not gzip: no gzip header"},
      {"an extra flag with 11 bytes",
       {0x1f, 0x8b, 8, 0x04, 0, 0, 0, 0, 0, 3, 0},
       "that profile is not gzip: short extra field"},
      {"an extra field past the end",
       {0x1f, 0x8b, 8, 0x04, 0, 0, 0, 0, 0, 3, 9, 0, 1},
       "that profile is not gzip: the header runs past the end"},
      {"a name after an extra field past the end",
       {0x1f, 0x8b, 8, 0x0c, 0, 0, 0, 0, 0, 3, 9, 0, 1},
       "that profile is not gzip: a header field never ends"},
      {"a name that runs to the end", nameToTheEnd, "that profile is not gzip: a header field never ends"},
      {"a header CRC past the end",
       {0x1f, 0x8b, 8, 0x02, 0, 0, 0, 0, 0, 3, 1},
       "that profile is not gzip: the header runs past the end"},
      {"a header and seven bytes",
       {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7},
       "that profile is not gzip: no trailer"},
      {"a flipped CRC bit", flippedCrc, "that profile is not gzip: the checksum does not match"},
      {"a length off by one", longerSize, "that profile is not gzip: the checksum does not match"},
      {"a broken block", badBlock, "that profile is not gzip: the deflate stream is broken"},
      {"cut inside the deflate data", cut, "that profile is not gzip: it ends early"},
      {"two members, the trailer of the second", twoMembers, "that profile is not gzip: the checksum does not match"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence,
              sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { (void)Gzip::unpack(c.data, 1000); }));
  }
}

TEST(GzipTest, TheCapHoldsAtExactlyItsSize) {
  const std::string text(4096, 'x');
  EXPECT_EQ(testing::bytesOf(text), Gzip::unpack(member(text), 4096));
  EXPECT_EQ("that profile unpacks to more than a profile is",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { (void)Gzip::unpack(member(text), 4095); }));
  // A bomb: a megabyte of zeros in about a kilobyte is stopped at the cap.
  EXPECT_EQ("that profile unpacks to more than a profile is",
            sentenceOf<ServiceError>(ServiceError::Kind::refused,
                                     [&] { (void)Gzip::unpack(member(std::string(1 << 20, '\0')), 1000); }));
}

TEST(GzipTest, TwoMembersOfTheSameContentPass) {
  Bytes twice = member("same");
  const Bytes again = member("same");
  twice.insert(twice.end(), again.begin(), again.end());
  // Both trailers are equal here, so the last one fits the first member, whose content is returned
  // once.
  EXPECT_EQ(testing::bytesOf("same"), Gzip::unpack(twice, 100));
}

TEST(GzipTest, BytesAfterTheStreamAreIgnored) {
  Bytes padded = member("body");
  // The junk goes in before the last eight bytes, so the trailer stays at the end, where it is
  // read.
  padded.insert(padded.end() - 8, {0xaa, 0xbb, 0xcc});
  EXPECT_EQ(testing::bytesOf("body"), Gzip::unpack(padded, 100));
}

TEST(GzipTest, CrcAndWords) {
  EXPECT_EQ(0u, Gzip::crc32({}));
  // This is the published check value of CRC-32 for these nine digits.
  EXPECT_EQ(0xCBF43926u, Gzip::crc32(testing::bytesOf("123456789")));
  EXPECT_EQ(0x04030201u, Gzip::word(Bytes{1, 2, 3, 4}, 0));
  // The body starts at 12, after ten fixed bytes and the two bytes of the name.
  EXPECT_EQ(10u, Gzip::header(member("x", 0x08, {'n', 0}), 0) - 2);
}

}  // namespace
}  // namespace vellacort::service
