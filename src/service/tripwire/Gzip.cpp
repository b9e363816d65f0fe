/*
 * Unpacks gzip data held in memory and checks it against its trailer. unpack has header find where
 * the compressed bytes start, has run inflate everything up to the last eight bytes, then compares
 * checksum and length. Broken data throws a ServiceError, whereas run reports a full buffer or an
 * early end as an Outcome, which its caller must turn into an error.
 */
#include "service/tripwire/Gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "service/base/ServiceError.hpp"

namespace vellacort::service::Gzip {

namespace {

constexpr std::uint8_t kId1 = 0x1f;
constexpr std::uint8_t kId2 = 0x8b;
constexpr std::uint8_t kDeflate = 8;
constexpr std::uint8_t kHeaderCrc = 0x02;
constexpr std::uint8_t kExtra = 0x04;
constexpr std::uint8_t kName = 0x08;
constexpr std::uint8_t kComment = 0x10;
constexpr std::size_t kFixedHeader = 10;
constexpr std::size_t kTrailer = 8;
// Raw DEFLATE with the largest window: zlib reads no zlib or gzip wrapper.
constexpr int kRawWindowBits = -15;

[[noreturn]] void notGzip(const std::string& why) { throw ServiceError::refused("that profile is not gzip: " + why); }

// afterZero is the index just past the first zero byte at or after `pos`.
std::size_t afterZero(std::span<const std::uint8_t> bytes, std::size_t pos) {
  // `pos` can already lie past the end, because header adds the extra field's length before
  // checking it; the search must not start there.
  if (pos > bytes.size()) {
    notGzip("a header field never ends");
  }
  const auto zero = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end(), 0);
  if (zero == bytes.end()) {
    notGzip("a header field never ends");
  }
  return static_cast<std::size_t>(zero - bytes.begin()) + 1;
}

// Inflater owns one zlib stream and ends it on every path.
class Inflater {
 public:
  Inflater() {
    if (inflateInit2(&stream_, kRawWindowBits) != Z_OK) {
      throw ServiceError::internalFailure("the decompressor did not start");
    }
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  z_stream& stream() { return stream_; }

 private:
  // Zeroed because inflateInit2 reads the allocator fields; null ones select zlib's own allocator.
  z_stream stream_{};
};

}  // namespace

std::size_t header(std::span<const std::uint8_t> bytes, std::size_t start) {
  // The tests run in order: the subtraction cannot wrap once `start` is in range, and the bytes
  // are read only once ten are known to be there.
  if (start > bytes.size() || bytes.size() - start < kFixedHeader || bytes[start] != kId1 || bytes[start + 1] != kId2 ||
      bytes[start + 2] != kDeflate) {
    notGzip("no gzip header");
  }
  const std::uint8_t flags = bytes[start + 3];
  std::size_t pos = start + kFixedHeader;
  // The optional fields lie in the order extra, name, comment, header checksum, so these steps
  // must keep it.
  if ((flags & kExtra) != 0) {
    if (bytes.size() < start + kFixedHeader + 2) {
      notGzip("short extra field");
    }
    // The low byte comes first: 0x05 0x01 means 5 + 256 = 261 bytes, and `pos` moves on by 263.
    const std::size_t length = bytes[pos] | (static_cast<std::size_t>(bytes[pos + 1]) << 8);
    pos += 2 + length;
  }
  if ((flags & kName) != 0) {
    pos = afterZero(bytes, pos);
  }
  if ((flags & kComment) != 0) {
    pos = afterZero(bytes, pos);
  }
  if ((flags & kHeaderCrc) != 0) {
    pos += 2;
  }
  if (pos > bytes.size()) {
    notGzip("the header runs past the end");
  }
  return pos;
}

Outcome run(std::span<const std::uint8_t> data, std::size_t capacity) {
  // An empty buffer could give zlib a null output pointer, which inflate rejects.
  capacity = std::max<std::size_t>(capacity, 1);
  if (data.size() > UINT_MAX || capacity > UINT_MAX) {
    // Far past any profile: the stream interface counts in 32 bits.
    return Outcome{Outcome::Kind::overflow, {}};
  }
  std::vector<std::uint8_t> out(capacity);
  Inflater inflater;
  z_stream& stream = inflater.stream();
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    const uInt inBefore = stream.avail_in;
    const uInt outBefore = stream.avail_out;
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      out.resize(out.size() - stream.avail_out);
      return Outcome{Outcome::Kind::done, std::move(out)};
    }
    // Z_BUF_ERROR only says that no progress was possible; the two tests below find out why.
    if (result != Z_OK && result != Z_BUF_ERROR) {
      notGzip("the deflate stream is broken");
    }
    // This must come before the stall test, since a full buffer also stops progress and would be
    // taken for input that ended early.
    if (stream.avail_out == 0) {
      return Outcome{Outcome::Kind::overflow, {}};
    }
    if (stream.avail_in == inBefore && stream.avail_out == outBefore) {
      return Outcome{Outcome::Kind::stalled, {}};
    }
  }
}

// Reads four bytes, lowest first: 78 56 34 12 (hex) gives 0x12345678. The caller must make sure
// that index + 3 is within `bytes`.
std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t index) {
  return static_cast<std::uint32_t>(bytes[index]) | (static_cast<std::uint32_t>(bytes[index + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[index + 2]) << 16) | (static_cast<std::uint32_t>(bytes[index + 3]) << 24);
}

std::uint32_t crc32(std::span<const std::uint8_t> data) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  while (!data.empty()) {
    // zlib takes a 32-bit length, so longer data is fed in pieces, each continuing from the last
    // checksum.
    const std::size_t chunk = std::min<std::size_t>(data.size(), UINT_MAX);
    crc = ::crc32(crc, data.data(), static_cast<uInt>(chunk));
    data = data.subspan(chunk);
  }
  return static_cast<std::uint32_t>(crc);
}

std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> data, std::size_t cap) {
  const std::size_t start = header(data, 0);
  // header never returns more than the size, so the subtraction cannot wrap.
  if (data.size() - start < kTrailer) {
    notGzip("no trailer");
  }
  const auto compressed = data.subspan(start, data.size() - start - kTrailer);
  // The spare byte tells a profile of exactly `cap` bytes from a longer one: with cap 10 the
  // buffer holds 11, so 10 bytes finish with room left, while 11 either fill it or fail the size
  // test below.
  Outcome outcome = run(compressed, cap + 1);
  if (outcome.kind == Outcome::Kind::overflow) {
    throw ServiceError::refused("that profile unpacks to more than a profile is");
  }
  if (outcome.kind == Outcome::Kind::stalled) {
    notGzip("it ends early");
  }
  if (outcome.data.size() > cap) {
    throw ServiceError::refused("that profile unpacks to more than a profile is");
  }
  // The trailer holds the checksum, then the unpacked length modulo 2^32, hence the cast.
  if (word(data, data.size() - 8) != crc32(outcome.data) ||
      word(data, data.size() - 4) != static_cast<std::uint32_t>(outcome.data.size())) {
    notGzip("the checksum does not match");
  }
  // A member is not moved implicitly on return, so without std::move the whole buffer would be
  // copied.
  return std::move(outcome.data);
}

}  // namespace vellacort::service::Gzip
