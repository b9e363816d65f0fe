/*
 * Turns a feed body into a Release through three gates, size, parse and shape, each failing with
 * the same UpdateError sentence.
 */
#include "app/core/ReleaseFeed.hpp"

#include "app/core/UpdateError.hpp"
#include "kit/JsonReader.hpp"

namespace vellacort::app::ReleaseFeed {

std::string unreachable(std::string_view host) {
  std::string sentence = "Could not reach ";
  sentence.append(host);
  sentence.push_back('.');
  return sentence;
}

Release read(std::string_view body) {
  if (body.size() > kMaxBody) {
    throw UpdateError(std::string(kUnreadable));
  }
  nlohmann::json document;
  try {
    document = kit::JsonReader::read(body, {.maxDepth = kMaxDepth});
  } catch (const kit::JsonReadError&) {
    throw UpdateError(std::string(kUnreadable));
  }
  // Valid JSON such as [] or 3 parses but is no object, so it becomes nullopt and ends in the
  // throw below.
  auto release = document.is_object() ? Release::from(document) : std::nullopt;
  if (!release) {
    throw UpdateError(std::string(kUnreadable));
  }
  return std::move(*release);
}

}  // namespace vellacort::app::ReleaseFeed
