// Feeds arbitrary bytes to the reader of request bodies a presenter shows.
// What it reads must mean the same to a plain JSON reader (so the upstream,
// whatever reader it uses, sees what the person saw), must hold no key twice,
// and must read back the same once written out.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "Check.hpp"
#include "service/broker/JsonBody.hpp"

using vellacort::fuzz::check;

namespace {

bool uniqueKeys(const nlohmann::json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (!uniqueKeys(member)) {
        return false;
      }
    }
  } else if (value.is_array()) {
    for (const auto& member : value) {
      if (!uniqueKeys(member)) {
        return false;
      }
    }
  }
  return true;
}

// keyCount counts the keys a plain reader saw, repeated ones included.
std::size_t keyCount(std::string_view text) {
  std::size_t count = 0;
  const auto parsed =
      nlohmann::json::parse(text.begin(), text.end(), [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
        count += event == nlohmann::json::parse_event_t::key ? 1 : 0;
        return true;
      });
  return parsed.is_discarded() ? 0 : count;
}

std::size_t members(const nlohmann::json& value) {
  std::size_t count = 0;
  if (value.is_object()) {
    count += value.size();
  }
  if (value.is_structured()) {
    for (const auto& member : value) {
      count += members(member);
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = vellacort::service::JsonBody::read(text);
  if (!read) {
    return 0;
  }
  const nlohmann::json plain = nlohmann::json::parse(text);
  check(plain == *read && uniqueKeys(*read) && keyCount(text) == members(*read));
  check(vellacort::service::JsonBody::read(read->dump()) == read);
  return 0;
}
