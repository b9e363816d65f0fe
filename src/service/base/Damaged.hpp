#pragma once
// Damaged is what the service does with a file of its home that it cannot
// use and must not overwrite (a registry that does not decode, a key file
// that holds no key): the file is moved aside to "<name>.bad-<time>", where
// no later write replaces it and a person can still recover it by hand,
// and the journal says so before anything takes its name. The owners of
// those files (Devices, Identity) call it. Stateless; callable from any
// thread that may write the journal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/base/Home.hpp"
#include "service/base/Journal.hpp"

namespace vellacort::service::Damaged {

// setAside moves `name` in the home aside to "<name>.bad-<at>" and journals
// `event` with the fields "file" (`name`), "why" and "moved" (the new name,
// or "-" when the file could not be moved). Returns the new name, or
// nothing when the file is still in its place and must not be replaced.
std::optional<std::string> setAside(const Home& home, Journal& journal, std::string_view name, std::string_view event,
                                    std::string_view why, std::int64_t at);

}  // namespace vellacort::service::Damaged
