#pragma once
// HttpAnswer reads one HTTP/1.1 answer where it lies, whole as it came, in
// its reader's buffer: the interim answers (1xx) before it are passed
// over, and it gives the status and where the body lies, framed by the
// chunked transfer coding, by Content-Length, or by the end of the
// connection. WipedExchange calls it after every read of a connection
// whose answer may carry secrets, so nothing of the answer is copied out
// of the buffer it arrived in: a chunked body is moved together in place,
// once it is whole. No other transfer coding is read (none is asked for),
// and the head's fields beyond the framing are not looked at.
// Bounded: the heads (interim ones and trailers included) and the body
// each have a cap of the caller's; a chunk-size line is at most 1024 bytes.
// Pure; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vellacort::platform::HttpAnswer {

struct Limits {
  std::size_t head = 16384;  // every head line read, interim answers and trailers included
  std::size_t body = 65536;  // the body, once its chunks are together
};

struct Reading {
  enum class State {
    partial,    // the answer goes on past what came so far
    whole,      // the status and the body are read
    malformed,  // no HTTP/1.x answer, or one framed in a way this reader refuses
    tooLarge,   // a head or the body passes its cap
    cutShort,   // the connection ended before the answer did
  };
  State state = State::partial;
  int status = 0;            // once whole
  std::size_t bodyAt = 0;    // once whole: where the body starts in the buffer
  std::size_t bodySize = 0;  // once whole
};

// read reads `received`, everything the connection brought so far, and
// `ended` says the connection has ended. Once whole, the body is the
// `bodySize` bytes at `bodyAt` of `received`: a chunked body has then been
// moved together there, so `received` is not to be read again.
Reading read(std::span<std::uint8_t> received, bool ended, const Limits& limits);

}  // namespace vellacort::platform::HttpAnswer
