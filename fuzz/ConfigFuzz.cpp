// Feeds arbitrary bytes to the reader of "config.json", which never fails:
// whatever it makes of them, a request's window must stay within the
// configured bounds (at most the maximum, and at least the minimum when the
// two do not cross), and the value written as save writes it must read back
// as the same value.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "Check.hpp"
#include "kit/JsonWriter.hpp"
#include "service/base/Config.hpp"

namespace {

using vellacort::service::Config;

// ZeroRandom makes the default daemon id the same on every run.
class ZeroRandom final : public vellacort::crypto::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& byte : out) {
      byte = 0;
    }
  }
};

bool windowWithinBounds(const Config& config, std::optional<std::int64_t> requested) {
  const std::int64_t window = config.window(requested);
  if (window > config.maxExpirySeconds) {
    return false;
  }
  return config.minExpirySeconds > config.maxExpirySeconds || window >= config.minExpirySeconds;
}

}  // namespace

using vellacort::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ZeroRandom random;
  const Config config = Config::parse(bytes, random);
  for (const std::optional<std::int64_t> requested :
       {std::optional<std::int64_t>(), std::optional<std::int64_t>(0),
        std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::min()),
        std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max()),
        std::optional<std::int64_t>(config.expirySeconds), std::optional<std::int64_t>(config.minExpirySeconds),
        std::optional<std::int64_t>(config.maxExpirySeconds)}) {
    check(windowWithinBounds(config, requested));
  }
  const std::string written =
      vellacort::kit::JsonWriter::write(config.json(), vellacort::kit::JsonWriter::Layout::pretty);
  check(Config::parse(written, random) == config);
  return 0;
}
