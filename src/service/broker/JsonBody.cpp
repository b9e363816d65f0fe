#include "service/broker/JsonBody.hpp"

#include <set>
#include <string>
#include <vector>

namespace vellacort::service::JsonBody {
namespace {

// Refused leaves the parser from inside its callback.
struct Refused {};

}  // namespace

std::optional<nlohmann::json> read(std::string_view body) {
  // The keys seen so far in each object being read, innermost last.
  std::vector<std::set<std::string>> open;
  using Event = nlohmann::json::parse_event_t;
  try {
    return nlohmann::json::parse(body.begin(), body.end(), [&](int depth, Event event, nlohmann::json& parsed) {
      switch (event) {
        case Event::object_start:
        case Event::array_start:
          if (depth >= kMaxDepth) {
            throw Refused{};
          }
          if (event == Event::object_start) {
            open.emplace_back();
          }
          break;
        case Event::object_end:
          open.pop_back();
          break;
        case Event::key:
          if (!open.back().insert(parsed.get<std::string>()).second) {
            throw Refused{};
          }
          break;
        default:
          break;
      }
      return true;
    });
  } catch (const Refused&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    // Not JSON, ill-formed UTF-8, or a number beyond a double's range.
    return std::nullopt;
  }
}

}  // namespace vellacort::service::JsonBody
