#pragma once
// PlainRequest is a request told as one plain sentence that names the agent
// and says what it wants ("Claude wants to send an email to ana@example.com
// as you."), followed by a few labelled facts. The phone shows it beside
// the full field list, and says through hasMore whether that list holds
// more than the sentence and facts tell. asker turns an agent's client name
// into the name such sentences use; the open standing approvals use it too.
// Values are plain; every member is pure and callable from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "phone/VellacortRequest.hpp"

namespace vellacort::phone {

struct PlainRequest {
  struct Fact {
    std::string label;
    std::string value;
    bool operator==(const Fact&) const = default;
  };

  std::string sentence;     // the one plain sentence
  std::vector<Fact> facts;  // the labelled facts, in display order
  bool hasMore = false;     // whether the full field list tells more

  // kMaxSends bounds the "Sends" fact of an HTTP call, in characters; a
  // longer body is cut and ends in "…".
  static constexpr std::size_t kMaxSends = 160;

  // of tells `request` in plain words.
  static PlainRequest of(const VellacortRequest& request);

  // asker gives the name of the agent whose client name is `client`: "An
  // agent" for none, the agents' own spelling for the known ones, and
  // otherwise the name with its first character in upper case.
  static std::string asker(const std::optional<std::string>& client);
  // asker gives the name of the agent that raised `request`.
  static std::string asker(const VellacortRequest& request);

  bool operator==(const PlainRequest&) const = default;
};

}  // namespace vellacort::phone
