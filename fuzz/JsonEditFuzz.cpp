// Feeds arbitrary bytes to the editor of Claude Code's configuration file,
// as the app would meet them on disk. Whatever the editor does not refuse,
// the document it gives must parse again, hold exactly the service's entry
// under "mcpServers", and keep every other member and server with its
// value; taking the entry out must leave the rest as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "app/core/JsonEdit.hpp"
#include "app/core/WiringError.hpp"

namespace {

using vellacort::app::WiringError;
namespace JsonEdit = vellacort::app::JsonEdit;

const std::vector<std::string> kArgs{"mcp", "--client", "claude"};
constexpr const char* kCommand = "/opt/vc/vellacort-service";

// others is the document without the service's entry.
nlohmann::json others(nlohmann::json root) {
  root["mcpServers"].erase("vellacort");
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  nlohmann::json before;
  std::string added;
  try {
    before = JsonEdit::object(bytes);
    added = JsonEdit::withEntry(bytes, kCommand, kArgs, "vellacort");
  } catch (const WiringError&) {
    return 0;
  }
  if (!before.contains("mcpServers")) {
    before["mcpServers"] = nlohmann::json::object();
  }
  const nlohmann::json after = JsonEdit::object(added);
  const nlohmann::json entry = {{"type", "stdio"}, {"command", kCommand}, {"args", kArgs}};
  vellacort::fuzz::check(JsonEdit::servers(added).at("vellacort") == entry);
  vellacort::fuzz::check(others(after) == others(before));
  const std::string removed = JsonEdit::without(added, "vellacort");
  vellacort::fuzz::check(JsonEdit::object(removed) == others(before));
  return 0;
}
