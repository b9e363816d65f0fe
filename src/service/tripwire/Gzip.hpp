#pragma once
// Gzip unpacks an offered behaviour profile: one gzip member (RFC 1952)
// whose header is read here, by a reader that never looks past the input,
// whose raw DEFLATE data (RFC 1951) zlib inflates into a buffer of fixed
// size, and whose trailer (CRC-32 and length) is checked here. The output
// never grows past the cap, so a small input that would expand enormously
// costs no more than the cap. Every refusal is worded for the agent that
// offered the profile.
// Pure; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vellacort::service::Gzip {

// Outcome is how one inflating run ended: `done` when the DEFLATE stream
// reached its end (with all the output), `overflow` when the output filled
// the whole buffer first, `stalled` when the input ran out first.
struct Outcome {
  enum class Kind { done, overflow, stalled };
  Kind kind = Kind::stalled;
  std::vector<std::uint8_t> data;  // the output, for `done`
};

// unpack gives the content of the gzip member `data`, at most `cap` bytes.
// Refuses (ServiceError::refused) with "that profile is not gzip: ..."
// sentences or "that profile unpacks to more than a profile is"; fails
// (ServiceError::internalFailure) with "the decompressor did not start".
std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> data, std::size_t cap);

// header checks the member header that begins at `start` and gives the
// offset of the compressed data. Refuses as unpack does.
std::size_t header(std::span<const std::uint8_t> bytes, std::size_t start);

// run inflates the raw DEFLATE `data` into a buffer of `capacity` bytes (at
// least 1). Refuses "that profile is not gzip: the deflate stream is
// broken" on a DEFLATE error.
Outcome run(std::span<const std::uint8_t> data, std::size_t capacity);

// word is the little-endian 32-bit word at `index`; the caller guarantees
// four bytes there.
std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t index);

// crc32 is the CRC-32 of RFC 1952 (zlib's); the empty input gives 0.
std::uint32_t crc32(std::span<const std::uint8_t> data);

}  // namespace vellacort::service::Gzip
