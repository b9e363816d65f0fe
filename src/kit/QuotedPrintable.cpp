/*
 * Collects what forEachByte emits; the input's length is room enough, since a token gives at most
 * one byte.
 */
#include "kit/QuotedPrintable.hpp"

namespace vellacort::kit::QuotedPrintable {

std::vector<std::uint8_t> decode(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  forEachByte(data, [&](std::size_t, std::uint8_t byte) { out.push_back(byte); });
  return out;
}

}  // namespace vellacort::kit::QuotedPrintable
