// Feeds arbitrary bytes to the gzip reader of offered profiles. Beyond
// never crashing or reading past the input: every refusal is a sentence
// for the agent (a ServiceError), and whatever comes out is at most the
// cap and matches the member's trailer, the CRC-32 and the length.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Check.hpp"
#include "service/base/ServiceError.hpp"
#include "service/tripwire/Gzip.hpp"

namespace {

using vellacort::fuzz::check;
namespace Gzip = vellacort::service::Gzip;

// kCap keeps each run small; the reader treats every cap alike.
constexpr std::size_t kCap = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  try {
    const auto out = Gzip::unpack(input, kCap);
    check(out.size() <= kCap);
    check(size >= 18);
    check(Gzip::word(input, size - 8) == Gzip::crc32(out));
    check(Gzip::word(input, size - 4) == static_cast<std::uint32_t>(out.size()));
  } catch (const vellacort::service::ServiceError&) {
  }
  return 0;
}
