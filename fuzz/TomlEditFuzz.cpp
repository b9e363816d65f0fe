// Feeds arbitrary text to the editor of Codex's configuration file, as the
// app would meet it on disk. Whatever the editor does not refuse, the file
// it gives must read again without a refusal and hold the service's table
// exactly once; a second edit must change nothing; and taking the table
// out again must succeed and leave none behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "app/core/TomlEdit.hpp"
#include "app/core/WiringError.hpp"

namespace {

using vellacort::app::WiringError;
namespace TomlEdit = vellacort::app::TomlEdit;

const std::vector<std::string> kArgs{"mcp", "--client", "codex"};
constexpr const char* kCommand = "/opt/vc/vellacort \"service\"";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string added;
  try {
    added = TomlEdit::withTable(text, kCommand, kArgs, "vellacort");
  } catch (const WiringError&) {
    return 0;
  }
  // span refuses a second definition of the service, so a span found
  // without a refusal is the one entry.
  const auto span = TomlEdit::span(added, "vellacort");
  vellacort::fuzz::check(span.has_value() && span->end - span->start == 3);
  vellacort::fuzz::check(TomlEdit::withTable(added, kCommand, kArgs, "vellacort") == added);
  std::string removed;
  try {
    removed = TomlEdit::without(added, "vellacort");
  } catch (const WiringError&) {
    vellacort::fuzz::check(false);
  }
  vellacort::fuzz::check(!TomlEdit::span(removed, "vellacort").has_value());
  return 0;
}
