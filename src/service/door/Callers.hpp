#pragma once
// Callers is the service's short memory of who has greeted it on the local
// socket: which client, from which executable, in which role, when, and
// whether that caller still has a greeted connection open. The admin op
// "clients" reports it and the menu-bar app lists its "agent" rows as the
// agents that use the service. The socket feeds it: a connection's first
// "hello" calls `hello`, and the end of a connection that said hello calls
// `goodbye`, so every `hello` is matched by exactly one `goodbye`.
//
// A row is live while its own caller (same client and executable) has a
// greeted connection open; another caller's open connection, such as the
// app's kept admin connection, does not keep it live. It lives in memory
// only, and holds at most the eight newest rows.
//
// Every member takes the one lock for its whole work, and no other lock is
// taken while it is held; callable from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.hpp"

namespace vellacort::service {

// Caller is one greeting.
struct Caller {
  std::string client;   // the hello's client name; "" when none was given or it was not usable
  std::string agent;    // the greeting peer's executable name; may be empty
  std::string scope;    // the role asked for: "admin" or "agent"
  std::int64_t at = 0;  // epoch seconds of the hello
  bool live = true;     // whether this caller still has a greeted connection open

  bool operator==(const Caller&) const = default;

  // asDictionary has exactly the keys "client", "agent", "scope", "at" and "live".
  nlohmann::json asDictionary() const;
};

class Callers {
 public:
  // kMaxRows: the app shows a short list; older callers drop off the end.
  static constexpr std::size_t kMaxRows = 8;

  explicit Callers(const platform::Clock& clock = platform::Clock::system());

  // hello records a greeting of `client` (none counts as "") from the
  // executable `agent` in the role `scope`: it replaces the row of the same
  // client and executable, puts the new live row first, keeps the eight
  // newest rows, and returns the number of greeted connections now open.
  std::int64_t hello(const std::optional<std::string>& client, const std::string& agent, const std::string& scope);

  // goodbye records that one greeted connection of that client and
  // executable closed; its row turns not live when it was that caller's
  // last. A goodbye for a caller with no open connection changes nothing.
  // Rows are never removed here.
  void goodbye(const std::optional<std::string>& client, const std::string& agent);

  // connected is whether any greeted connection is open.
  bool connected() const;
  // all is a copy of the rows, newest first.
  std::vector<Caller> all() const;
  // last is the newest row, or nothing when none greeted yet.
  std::optional<Caller> last() const;

 private:
  using Key = std::pair<std::string, std::string>;  // (client, agent)

  const platform::Clock& clock_;
  mutable std::mutex mutex_;  // guards rows_, open_ and openBy_
  std::vector<Caller> rows_;  // newest first, at most kMaxRows
  std::int64_t open_ = 0;     // greeted connections open; the sum of openBy_
  // openBy_ counts open greeted connections per caller, kept even after the
  // caller's row was pushed out, so a later greeting of the same caller
  // finds its other connections still counted. Entries at 0 are erased.
  std::map<Key, std::int64_t> openBy_;
};

}  // namespace vellacort::service
