#pragma once
// Deflated compresses a text with zlib's own writer, in the wrapper a test
// needs: a gzip member (as profiles are offered and as an HTTP "gzip"
// content coding comes), a zlib stream (HTTP's "deflate") or bare DEFLATE
// data (what some servers send as "deflate" all the same).
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellacort::testing {

enum class Wrapper { gzip, zlib, raw };

inline std::vector<std::uint8_t> deflated(const std::string& text, Wrapper wrapper) {
  const int windowBits = wrapper == Wrapper::gzip ? 15 + 16 : wrapper == Wrapper::zlib ? 15 : -15;
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib would not start");
  }
  std::vector<std::uint8_t> out(deflateBound(&stream, text.size()) + 64);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    throw std::runtime_error("zlib did not finish");
  }
  return out;
}

// deflatedText is the same as a string of bytes, as a response body is
// written.
inline std::string deflatedText(const std::string& text, Wrapper wrapper) {
  const auto bytes = deflated(text, wrapper);
  return {bytes.begin(), bytes.end()};
}

}  // namespace vellacort::testing
