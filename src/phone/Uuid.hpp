#pragma once
// Uuid makes the random identifiers the phone gives its own things: the id
// of a displayed field and the id of a sealed call. Each is a version-4
// UUID written in lower case, 36 characters: hex digits in groups of 8, 4,
// 4, 4 and 12 joined by "-".
// Callable from any thread.
#include <string>

#include "crypto/Random.hpp"

namespace vellacort::phone::Uuid {

// make gives a fresh UUID from `random`, or throws crypto::CryptoError when
// the source fails.
std::string make(crypto::RandomSource& random = crypto::Random::system());

}  // namespace vellacort::phone::Uuid
