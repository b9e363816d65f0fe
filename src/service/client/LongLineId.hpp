#pragma once
// LongLineId finds the id of a JSON-RPC message too long to be read whole,
// from the two ends of its line that were kept, so that the refusal of the
// line reaches the call it ended: answered with a null id, a client cannot
// tie the answer to any call and waits out its own timeout. Clients write
// the id first or last ({"jsonrpc":"2.0","id":7,...} or
// {"method":...,"params":{...},"jsonrpc":"2.0","id":7}), so the id is looked
// for among the top-level members at the start of the line, up to the first
// value that does not end there, and as the very last member.
// Pure; callable from any thread; each look reads its ends once.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vellacort::service::LongLineId {

// kEnd is how many bytes of each end of a line are kept to look in.
inline constexpr std::size_t kEnd = 4096;

// of is the id the line whose first bytes are `head` and last bytes are
// `tail` gives as a top-level member: a string or a number, as JSON-RPC has
// it; null when neither end shows one.
nlohmann::json of(std::string_view head, std::string_view tail);

}  // namespace vellacort::service::LongLineId
