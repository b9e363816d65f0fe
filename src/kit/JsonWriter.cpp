/*
 * Writes a JSON value as text by walking it recursively. append picks a writer by the value's
 * type, and the object and array writers call append again for what they hold, one level deeper.
 * The text grows in a single string passed by reference through the whole walk. write owns that
 * string, so a refusal deep inside discards the partial text and the caller gets only the
 * exception; show catches that and falls back to the library's output.
 */
#include "kit/JsonWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kit/Utf8.hpp"

namespace vellacort::kit::JsonWriter {
namespace {

// A double whose magnitude is below 2^53 and has no fraction is an integer
// that every reader reads back exactly.
constexpr double kWholeLimit = 9007199254740992.0;

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  // Each return below leaves only the callback, so the walk goes on with the next scalar.
  Utf8::forEachScalar(text, [&out](char32_t scalar, std::string_view bytes) {
    switch (scalar) {
      case U'"':
        out += "\\\"";
        return;
      case U'\\':
        out += "\\\\";
        return;
      case U'/':
        out += "\\/";
        return;
      case U'\b':
        out += "\\b";
        return;
      case U'\f':
        out += "\\f";
        return;
      case U'\n':
        out += "\\n";
        return;
      case U'\r':
        out += "\\r";
        return;
      case U'\t':
        out += "\\t";
        return;
      default:
        break;
    }
    if (scalar < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(scalar));
      out += escaped;
      return;
    }
    out += bytes;
  });
  out += '"';
}

void appendNumber(std::string& out, const nlohmann::json& value) {
  // Integers must leave before the conversion to double, which would round large ones:
  // 9007199254740993 would turn into 9007199254740992.
  if (value.is_number_integer()) {
    out += value.dump();
    return;
  }
  const double d = value.get<double>();
  // Without this check dump would write NaN or an infinity as null, silently changing the value.
  if (!std::isfinite(d)) {
    throw JsonWriterError("a number that is not finite cannot be written as JSON");
  }
  // The limit also keeps the cast to long long in range. 3.0 gives 3 and negative zero gives 0,
  // while 2.5 and 1e16 go on to dump, the latter as 1e+16.
  if (std::trunc(d) == d && std::fabs(d) < kWholeLimit) {
    out += std::to_string(static_cast<long long>(d));
    return;
  }
  out += value.dump();  // the shortest text that reads back as the same double
}

// Does nothing in the compact layout, so callers need not test for it; in the pretty one, depth 2
// starts a line with four spaces.
void newline(std::string& out, Layout layout, int depth) {
  if (layout == Layout::pretty) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }
}

// Declared ahead because the object and array writers call it and it calls them.
void append(std::string& out, const nlohmann::json& value, Layout layout, int depth);

void appendObject(std::string& out, const nlohmann::json& value, Layout layout, int depth) {
  // Leaving early keeps an empty object on one line in the pretty layout too.
  if (value.empty()) {
    out += "{}";
    return;
  }
  // std::string compares as unsigned bytes, which is UTF-8 code point order;
  // sorting here keeps that promise whatever map the value was built in.
  std::vector<std::pair<std::string_view, const nlohmann::json*>> members;
  members.reserve(value.size());
  // The views and pointers refer into `value`, so nothing is copied; they hold because `value` is
  // not changed during the call.
  for (const auto& [key, member] : value.items()) {
    members.emplace_back(key, &member);
  }
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out += '{';
  bool first = true;
  for (const auto& [key, member] : members) {
    if (!first) {
      out += ',';
    }
    first = false;
    newline(out, layout, depth + 1);
    appendQuoted(out, key);
    out += layout == Layout::pretty ? ": " : ":";
    append(out, *member, layout, depth + 1);
  }
  // Back at the object's own depth, so the closing brace lines up with the line that opened it.
  newline(out, layout, depth);
  out += '}';
}

void appendArray(std::string& out, const nlohmann::json& value, Layout layout, int depth) {
  if (value.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  // Items keep their order, since position carries meaning in an array; only object keys are
  // sorted.
  for (const auto& item : value) {
    if (!first) {
      out += ',';
    }
    first = false;
    newline(out, layout, depth + 1);
    append(out, item, layout, depth + 1);
  }
  newline(out, layout, depth);
  out += ']';
}

void append(std::string& out, const nlohmann::json& value, Layout layout, int depth) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      appendObject(out, value, layout, depth);
      return;
    case nlohmann::json::value_t::array:
      appendArray(out, value, layout, depth);
      return;
    case nlohmann::json::value_t::string:
      appendQuoted(out, value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      appendNumber(out, value);
      return;
    case nlohmann::json::value_t::null:
      out += "null";
      return;
    // These two kinds have no JSON form, so they leave the switch and reach the throw, which ends
    // the whole write even when the value is nested deep.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  throw JsonWriterError("a value of this kind cannot be written as JSON");
}

}  // namespace

std::string write(const nlohmann::json& value, Layout layout) {
  std::string out;
  append(out, value, layout, 0);
  return out;
}

// One refused number sends the entire value to the fallback, not just that number. The library
// leaves "/" unescaped there, so the result can differ from write's bytes elsewhere too.
std::string show(const nlohmann::json& value) {
  try {
    return write(value, Layout::pretty);
  } catch (const JsonWriterError&) {
    // The library writes a non-finite number as null and never refuses
    // text, so this always gives something to show.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

std::string quote(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

}  // namespace vellacort::kit::JsonWriter
