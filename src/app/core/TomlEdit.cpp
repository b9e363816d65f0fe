#include "app/core/TomlEdit.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/utf8.h>

#include "app/core/WiringError.hpp"
#include "kit/Text.hpp"

namespace vellacort::app::TomlEdit {

namespace {

constexpr const char* kInline =
    "mcp_servers is written inline in that file, which we will not edit by hand — add vellacort yourself and nothing "
    "else changes";
constexpr const char* kArray =
    "mcp_servers is an array of tables in that file, which is not the shape codex writes — nothing was changed";
constexpr const char* kNotToml = "that file is not TOML we could read, so nothing was written to it";
constexpr const char* kNoReadBack =
    "the edited file would not read back as the same TOML, so nothing was written to it";
constexpr const char* kServers = "mcp_servers";

// What a line is, as far as the editor needs to know.
enum class Kind {
  continued,   // inside a multi-line string or list that began above
  blank,       // nothing but blanks (and the CR of a CR LF)
  table,       // a table header; `path` is its name
  arrayTable,  // a line that opens "[[": an array of tables; `path` when it parses
  key,         // a key line; `path` is its dotted key
  other,       // a comment, or a line the editor need not understand
};

struct Line {
  std::string_view text;     // as in the file, without its line feed
  std::string_view trimmed;  // without the CR of a CR LF and blanks at either end
  Kind kind = Kind::other;
  Path path;
};

std::string_view withoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

bool isBlank(std::string_view line) { return kit::Text::trimBlanks(withoutCr(line)).empty(); }

bool isBare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void skipSpaces(std::string_view s, std::size_t& at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) {
    ++at;
  }
}

// basicKey reads a quoted key part at s[at] == '"' with its escapes undone,
// so "vell\u0061cort" names the service as vellacort does.
std::optional<std::string> basicKey(std::string_view s, std::size_t& at) {
  std::string out;
  for (++at; at < s.size(); ++at) {
    const char c = s[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++at >= s.size()) {
      return std::nullopt;
    }
    switch (s[at]) {
      case 'b':
        out += '\b';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'e':
        out += '\x1b';
        break;
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'u':
      case 'U': {
        const std::size_t digits = s[at] == 'u' ? 4 : 8;
        if (at + digits >= s.size()) {
          return std::nullopt;
        }
        std::uint32_t scalar = 0;
        for (std::size_t i = 1; i <= digits; ++i) {
          const char d = s[at + i];
          const int value = d >= '0' && d <= '9'   ? d - '0'
                            : d >= 'a' && d <= 'f' ? d - 'a' + 10
                            : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                   : -1;
          if (value < 0) {
            return std::nullopt;
          }
          scalar = (scalar << 4) | static_cast<std::uint32_t>(value);
        }
        if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
          return std::nullopt;
        }
        char bytes[U8_MAX_LENGTH];
        std::size_t length = 0;
        U8_APPEND_UNSAFE(bytes, length, scalar);
        out.append(bytes, length);
        at += digits;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// dottedKey reads a key's parts from s[at] on (bare, "basic" or 'literal',
// joined by dots with blanks around them) and leaves `at` after the last.
std::optional<Path> dottedKey(std::string_view s, std::size_t& at) {
  Path path;
  for (;;) {
    skipSpaces(s, at);
    if (at >= s.size()) {
      return std::nullopt;
    }
    if (s[at] == '"') {
      auto part = basicKey(s, at);
      if (!part) {
        return std::nullopt;
      }
      path.push_back(std::move(*part));
    } else if (s[at] == '\'') {
      const std::size_t close = s.find('\'', at + 1);
      if (close == std::string_view::npos) {
        return std::nullopt;
      }
      path.emplace_back(s.substr(at + 1, close - at - 1));
      at = close + 1;
    } else if (isBare(s[at])) {
      const std::size_t begin = at;
      while (at < s.size() && isBare(s[at])) {
        ++at;
      }
      path.emplace_back(s.substr(begin, at - begin));
    } else {
      return std::nullopt;
    }
    skipSpaces(s, at);
    if (at < s.size() && s[at] == '.') {
      ++at;
      continue;
    }
    return path;
  }
}

// headerOf reads a header line's name between `open` and `close`, with
// nothing but a comment after it.
std::optional<Path> headerOf(std::string_view trimmed, std::string_view open, std::string_view close) {
  if (!trimmed.starts_with(open)) {
    return std::nullopt;
  }
  std::size_t at = open.size();
  auto path = dottedKey(trimmed, at);
  if (!path || trimmed.substr(at, close.size()) != close) {
    return std::nullopt;
  }
  const std::string_view rest = kit::Text::trimBlanks(trimmed.substr(at + close.size()));
  if (!rest.empty() && rest.front() != '#') {
    return std::nullopt;
  }
  return path;
}

std::optional<Path> keyOf(std::string_view trimmed) {
  std::size_t at = 0;
  auto path = dottedKey(trimmed, at);
  if (!path || at >= trimmed.size() || trimmed[at] != '=') {
    return std::nullopt;
  }
  return path;
}

// Scanner follows what is still open at the end of each line: a multi-line
// string, or lists and inline tables (brackets and braces outside strings
// and comments). A line that starts with any of these open belongs to the
// value above it.
class Scanner {
 public:
  bool open() const { return quote_ != 0 || depth_ > 0; }

  void read(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
      if (quote_ != 0) {
        closeMultiLine(line, at);
        continue;
      }
      const char c = line[at];
      if (c == '#') {
        return;
      }
      if (c == '"' || c == '\'') {
        if (line.substr(at, 3) == std::string(3, c)) {
          quote_ = c;
          at += 3;
        } else {
          skipString(line, at, c);
        }
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth_;
      } else if ((c == ']' || c == '}') && depth_ > 0) {
        --depth_;
      }
      ++at;
    }
  }

 private:
  // closeMultiLine moves past the string's text to its closing quotes (and
  // up to two more quotes, which belong to the text), or to the line's end.
  void closeMultiLine(std::string_view line, std::size_t& at) {
    while (at < line.size()) {
      if (quote_ == '"' && line[at] == '\\') {
        at += 2;
        continue;
      }
      if (line.substr(at, 3) == std::string(3, quote_)) {
        at += 3;
        for (int extra = 0; extra < 2 && at < line.size() && line[at] == quote_; ++extra) {
          ++at;
        }
        quote_ = 0;
        return;
      }
      ++at;
    }
  }

  // skipString moves past a one-line string; one left open ends with the line.
  static void skipString(std::string_view line, std::size_t& at, char quote) {
    for (++at; at < line.size(); ++at) {
      if (quote == '"' && line[at] == '\\') {
        ++at;
        continue;
      }
      if (line[at] == quote) {
        ++at;
        return;
      }
    }
  }

  char quote_ = 0;  // '"' or '\'' inside a multi-line string, else 0
  std::size_t depth_ = 0;
};

struct Document {
  std::vector<Line> lines;
  bool unfinished = false;  // a string or list still open at the end
  bool bareCr = false;      // a carriage return that does not end a line
};

// hasBareCr tells whether `text` holds a CR not followed by a line feed,
// which TOML allows nowhere: cutting such a text into lines one way or
// another would read it as two different files.
bool hasBareCr(std::string_view text) {
  for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '\n') {
      return true;
    }
  }
  return false;
}

Document classify(std::string_view text) {
  Document doc;
  Scanner scanner;
  // Lines are cut at line feeds alone: a CR LF file keeps each CR on its
  // line, where withoutCr sets it aside and the edits write it back.
  for (const std::string_view raw : kit::Text::split(text, "\n")) {
    Line line{raw, kit::Text::trimBlanks(withoutCr(raw)), Kind::other, {}};
    if (scanner.open()) {
      line.kind = Kind::continued;
    } else if (line.trimmed.empty()) {
      line.kind = Kind::blank;
    } else if (line.trimmed.starts_with("[[")) {
      line.kind = Kind::arrayTable;
      line.path = headerOf(line.trimmed, "[[", "]]").value_or(Path{});
    } else if (auto name = headerOf(line.trimmed, "[", "]")) {
      line.kind = Kind::table;
      line.path = std::move(*name);
    } else if (auto key = keyOf(line.trimmed)) {
      line.kind = Kind::key;
      line.path = std::move(*key);
    }
    scanner.read(withoutCr(raw));
    doc.lines.push_back(std::move(line));
  }
  doc.unfinished = scanner.open();
  doc.bareCr = hasBareCr(text);
  return doc;
}

void refuseInline(const Document& doc) {
  for (const Line& line : doc.lines) {
    if (line.kind == Kind::continued) {
      continue;
    }
    const bool literal = line.trimmed.starts_with(kServers) &&
                         kit::Text::trimBlanks(line.trimmed.substr(std::string_view(kServers).size())).starts_with('=');
    if (literal || (line.kind == Kind::key && line.path == Path{kServers})) {
      throw WiringError(kInline);
    }
    const bool array = line.trimmed.starts_with("[[mcp_servers") ||
                       (line.kind == Kind::arrayTable && !line.path.empty() && line.path.front() == kServers);
    if (array) {
      throw WiringError(kArray);
    }
  }
}

bool startsWith(const Path& path, const Path& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::optional<Span> spanOf(const Document& doc, const std::string& name) {
  refuseInline(doc);
  if (doc.unfinished || doc.bareCr) {
    throw WiringError(kNotToml);
  }
  const Path ours{kServers, name};
  const WiringError apart(name +
                          " is set outside its own table in that file, which we will not edit by hand — "
                          "nothing was changed");
  std::optional<std::size_t> start;
  std::optional<std::size_t> end;
  Path context;  // the table the key lines below belong to
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const Line& line = doc.lines[i];
    const bool inside = start && !end;
    if (line.kind == Kind::table) {
      context = line.path;
      const bool same = line.path == ours;
      const bool part = !same && startsWith(line.path, ours);
      if (!start && same) {
        start = i;
      } else if (inside && part) {
        continue;  // a sub-table of the service's table is part of it
      } else if (same || part) {
        throw apart;
      } else if (inside) {
        end = i;
      }
    } else if (line.kind == Kind::arrayTable) {
      context = line.path.empty() ? Path{"[["} : line.path;
      if (inside) {
        end = i;
      }
    } else if (line.kind == Kind::key && !inside) {
      Path full = context;
      full.insert(full.end(), line.path.begin(), line.path.end());
      if (startsWith(full, ours)) {
        throw apart;
      }
    }
  }
  if (!start) {
    return std::nullopt;
  }
  Span span{*start, end.value_or(doc.lines.size())};
  // Comments and blank lines right above the next table are the person's
  // notes on that table, so they stay with it; at the end of the file only
  // the blank lines are left out.
  const auto aboveNext = [&](const Line& line) {
    return line.kind == Kind::blank || (end && line.kind == Kind::other && line.trimmed.starts_with('#'));
  };
  while (span.end > span.start + 1 && aboveNext(doc.lines[span.end - 1])) {
    --span.end;
  }
  return span;
}

// usesCrLf tells whether the file's lines end in CR LF, judged by its first.
bool usesCrLf(std::string_view text) {
  const std::size_t feed = text.find('\n');
  return feed != std::string_view::npos && feed > 0 && text[feed - 1] == '\r';
}

// readsBack gives `edited` when the editor reads it back with the service's
// table where the edit meant it to be (`present`), and refuses it
// otherwise: a text it would refuse on the next read is never written.
std::string readsBack(std::string edited, const std::string& name, bool present) {
  std::optional<Span> found;
  try {
    found = spanOf(classify(edited), name);
  } catch (const WiringError&) {
    throw WiringError(kNoReadBack);
  }
  if (found.has_value() != present) {
    throw WiringError(kNoReadBack);
  }
  return edited;
}

}  // namespace

std::optional<Path> header(std::string_view line) {
  const std::string_view trimmed = kit::Text::trimBlanks(withoutCr(line));
  if (trimmed.starts_with("[[")) {
    return std::nullopt;
  }
  return headerOf(trimmed, "[", "]");
}

void refuseInline(std::string_view text) { refuseInline(classify(text)); }

std::optional<Span> span(std::string_view text, const std::string& name) { return spanOf(classify(text), name); }

std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      // TOML allows no other control character in a basic string; written
      // bare, it would leave Codex a file it cannot read.
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::vector<std::string> table(const std::string& name, const std::string& command,
                               const std::vector<std::string>& args) {
  std::vector<std::string> quotedArgs;
  quotedArgs.reserve(args.size());
  for (const auto& arg : args) {
    // Qualified: a bare call would let argument lookup prefer std::quoted.
    quotedArgs.push_back(TomlEdit::quoted(arg));
  }
  return {"[mcp_servers." + name + "]", "command = " + TomlEdit::quoted(command),
          "args = [" + kit::Text::joined(quotedArgs, ", ") + "]"};
}

std::string withTable(std::string_view text, const std::string& command, const std::vector<std::string>& args,
                      const std::string& name) {
  const Document doc = classify(text);
  const auto found = spanOf(doc, name);
  const bool crLf = usesCrLf(text);
  std::vector<std::string> block = table(name, command, args);
  if (!found) {
    // The file stays as it is, blank lines at its end too, and the table
    // follows one blank line of its own, which taking it out removes again.
    const std::string_view feed = crLf ? "\r\n" : "\n";
    std::string out(text);
    if (!out.empty()) {
      if (!out.ends_with('\n')) {
        out.append(feed);
      }
      out.append(feed);
    }
    for (const auto& line : block) {
      out.append(line).append(feed);
    }
    return readsBack(std::move(out), name, true);
  }
  std::vector<std::string> lines;
  lines.reserve(doc.lines.size() + block.size());
  for (std::size_t i = 0; i < found->start; ++i) {
    lines.emplace_back(doc.lines[i].text);
  }
  if (crLf) {
    for (auto& line : block) {
      line += '\r';
    }
    // The file's last line has no line feed after it; its CR stays as it was.
    if (found->end == doc.lines.size() && !doc.lines.back().text.ends_with('\r')) {
      block.back().pop_back();
    }
  }
  lines.insert(lines.end(), block.begin(), block.end());
  for (std::size_t i = found->end; i < doc.lines.size(); ++i) {
    lines.emplace_back(doc.lines[i].text);
  }
  return readsBack(kit::Text::joined(lines, "\n"), name, true);
}

std::string without(std::string_view text, const std::string& name) {
  const Document doc = classify(text);
  const auto found = spanOf(doc, name);
  if (!found) {
    return std::string(text);
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    if (i < found->start || i >= found->end) {
      lines.emplace_back(doc.lines[i].text);
    }
  }
  // The blank line above the table goes with it when another follows; the
  // one above is taken, so the file's last piece, which has no line end
  // of its own, keeps its place.
  const std::size_t at = found->start;
  if (at > 0 && at < lines.size() && isBlank(lines[at - 1]) && isBlank(lines[at])) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at - 1));
  }
  // A table that ran to the end of a file without a final line feed took
  // its last piece along: every line kept had its line end, and keeps it
  // (joined as they are, a CR LF file would end in a bare CR), and the
  // blank line that set the table apart goes with the table.
  if (found->end == doc.lines.size()) {
    if (!lines.empty() && isBlank(lines.back())) {
      lines.pop_back();
    }
    if (!lines.empty()) {
      lines.emplace_back();
    }
  }
  return readsBack(kit::Text::joined(lines, "\n"), name, false);
}

}  // namespace vellacort::app::TomlEdit
