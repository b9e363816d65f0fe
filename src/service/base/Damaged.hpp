#pragma once
// Damaged is what the service does with a file of its home that it cannot
// use and must not overwrite (a registry that does not decode, a key file
// that holds no key): the file is moved aside to "<name>.bad-<time>", where
// no later write replaces it and a person can still recover it by hand,
// and the journal says so before anything takes its name. The owners of
// those files (Devices, Identity, SecretNames) call it; the status asks it
// which files this process set aside, so a person who never reads the
// journal still learns that a list was lost. Callable from any thread that
// may write the journal; one mutex guards the list of files set aside.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/base/Home.hpp"
#include "service/base/Journal.hpp"

namespace vellacort::service::Damaged {

// kKept is how many files set aside are remembered for each home: a few
// files can be damaged, and each only once before it is replaced.
constexpr std::size_t kKept = 16;

// SetAside is one damaged file this process found in a home.
struct SetAside {
  std::string file;                  // its name in the home ("secrets.json")
  std::string why;                   // "undecodable", "unreadable"
  std::optional<std::string> moved;  // where it went; nothing when it could not be moved
  std::int64_t at = 0;               // epoch seconds

  bool operator==(const SetAside&) const = default;
};

// setAside moves `name` in the home aside to "<name>.bad-<at>" and journals
// `event` with the fields "file" (`name`), "why" and "moved" (the new name,
// or "-" when the file could not be moved), and remembers it for setAsideIn.
// Returns the new name, or nothing when the file is still in its place and
// must not be replaced.
std::optional<std::string> setAside(const Home& home, Journal& journal, std::string_view name, std::string_view event,
                                    std::string_view why, std::int64_t at);

// setAsideIn gives the damaged files this process found in `home`, oldest
// first, the latest kKept of them; a file tried again after it could not be
// moved is one entry, its latest try.
std::vector<SetAside> setAsideIn(const Home& home);

}  // namespace vellacort::service::Damaged
