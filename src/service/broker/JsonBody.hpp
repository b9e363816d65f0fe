#pragma once
// JsonBody reads a request body as JSON for a presenter that shows what the
// body says: a mail's message, a post's parameters. Because the body is
// both shown to the person and sent upstream unchanged, it must mean one
// thing to every reader, so an object that names one key twice is refused
// (one reader would take the first, another the last). Nesting is capped so
// that no reader or writer that walks the value can exhaust the stack.
// Pure; callable from any thread.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace vellacort::service::JsonBody {

// kMaxDepth bounds the nesting of objects and lists.
constexpr int kMaxDepth = 512;

// read gives the JSON value of `body` (any kind of value), or nothing when
// it is not JSON (ill-formed UTF-8 included), nests deeper than kMaxDepth,
// or holds an object with a key given twice.
std::optional<nlohmann::json> read(std::string_view body);

}  // namespace vellacort::service::JsonBody
