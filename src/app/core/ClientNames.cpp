/*
 * Lookups scan one small list, built on the first call and then shared by reference, comparing
 * whole keys from the front; a miss gives nothing, leaving the fallback to the caller.
 */
#include "app/core/ClientNames.hpp"

namespace vellacort::app::ClientNames {

const std::vector<std::pair<std::string, std::string>>& table() {
  static const std::vector<std::pair<std::string, std::string>> known = {
      {"claude", "Claude"}, {"codex", "Codex"},   {"pi", "Pi"},
      {"omp", "omp"},       {"hermes", "Hermes"}, {"openclaw", "OpenClaw"},
  };
  return known;
}

std::optional<std::string> of(std::string_view key) {
  for (const auto& [entry, display] : table()) {
    if (entry == key) {
      return display;
    }
  }
  return std::nullopt;
}

}  // namespace vellacort::app::ClientNames
