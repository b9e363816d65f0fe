/*
 * Keeps the client names in one constant table that both functions read.
 */
#include "app/core/Marks.hpp"

namespace vellacort::app::Marks {

const std::map<std::string, std::string, std::less<>>& known() {
  // Built once, on the first call, so returned references stay valid while the program runs.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"claude", "Claude"}, {"codex", "Codex"},   {"pi", "Pi"},
      {"omp", "omp"},       {"hermes", "Hermes"}, {"openclaw", "OpenClaw"},
  };
  return table;
}

std::optional<std::string> clientName(std::string_view key) {
  const auto& table = known();
  if (const auto found = table.find(key); found != table.end()) {
    return found->second;
  }
  return std::nullopt;
}

}  // namespace vellacort::app::Marks
