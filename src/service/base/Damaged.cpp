#include "service/base/Damaged.hpp"

namespace vellacort::service::Damaged {

std::optional<std::string> setAside(const Home& home, Journal& journal, std::string_view name, std::string_view event,
                                    std::string_view why, std::int64_t at) {
  auto moved = home.setAside(name, at);
  journal.write(event, {{"file", name}, {"why", why}, {"moved", moved.value_or("-")}});
  return moved;
}

}  // namespace vellacort::service::Damaged
