#pragma once
// TomlEdit writes the service's table "[mcp_servers.<name>]" into Codex's
// configuration file and takes it out again, and finds it there for the
// wiring state. It works on lines: every line outside the service's table
// comes back byte for byte, line endings included, and a file written with
// CR LF gets its new lines with CR LF too. It reads just enough TOML to
// edit safely: table and array-of-tables headers (spaced, quoted and
// dotted names are the same name), key lines, comments, and values that
// run over several lines (multi-line strings and arrays), whose lines are
// never taken for headers. Whatever shape would leave Codex with a second
// definition of the service, or that it cannot follow, it refuses with a
// WiringError and gives nothing to write; so is a carriage return that does
// not end a line, which TOML allows nowhere. Taking the table out of a file
// it was added to gives back the file's bytes, and an edit whose result the
// editor would not read back as meant is refused rather than given.
// Pure; callable from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::app::TomlEdit {

// Path is a dotted key's parts, unquoted: `[ "mcp_servers" . vellacort ]`
// and `[mcp_servers.vellacort]` both name {"mcp_servers", "vellacort"}.
using Path = std::vector<std::string>;

// Span is the half-open range of line indexes the service's table takes:
// its header, its keys and sub-tables, and the comments among them, but not
// the comment and blank lines right above the next header (they belong to
// that table) nor the blank lines at the end of the file.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// header gives the name of the table `line` opens, or nothing when it opens
// none: an array-of-tables line, a key line, a header with anything but a
// comment after its closing "]".
std::optional<Path> header(std::string_view line);

// refuseInline throws WiringError when mcp_servers itself is given a value
// on a key line ("mcp_servers is written inline in that file, ...") or is
// an array of tables ("mcp_servers is an array of tables in that file,
// ..."): shapes Codex does not write, that no table may be added to.
void refuseInline(std::string_view text);

// span gives the lines of the table `[mcp_servers.<name>]`, or nothing when
// the file has none. Throws refuseInline's refusals; "that file is not TOML
// we could read, ..." when a string or list is still open at the end; and
// "<name> is set outside its own table in that file, ..." when the service
// is also defined elsewhere (keys or an inline table under mcp_servers, a
// sub-table apart from its table, the header a second time); a carriage
// return that does not end a line is "that file is not TOML we could read".
std::optional<Span> span(std::string_view text, const std::string& name);

// quoted gives `text` as a TOML basic string: backslash, double quote, tab
// and line feed escaped, every other control character as \uXXXX.
std::string quoted(std::string_view text);

// table gives the service's three lines: its header, command and args.
std::vector<std::string> table(const std::string& name, const std::string& command,
                               const std::vector<std::string>& args);

// withTable gives `text` with the service's table put in place of the one
// there, or added at the end: after a line end when the file lacks one, and
// one blank line. Throws span's refusals, and "the edited file would not
// read back as the same TOML, so nothing was written to it" when the result
// would not show the table once where it was put.
std::string withTable(std::string_view text, const std::string& command, const std::vector<std::string>& args,
                      const std::string& name);

// without gives `text` with the service's table taken out, with the blank
// line above it when another blank line follows, or `text` unchanged when
// it has none. Throws span's and withTable's refusals.
std::string without(std::string_view text, const std::string& name);

}  // namespace vellacort::app::TomlEdit
