#pragma once
// ScriptedAdmin stands in for the running service behind the app's admin
// connection: each op is answered from a table (a reply per op name, or a
// handler that sees the whole op), an op listed as failing makes the call
// fail as a broken connection does, and an unreachable service opens no
// connection. It records every op sent and on which connection, so a test
// can see the model keep, drop and reopen its connection.
// Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/AdminLink.hpp"

namespace vellacort::testing {

class ScriptedAdmin : public app::AdminConnector {
 public:
  struct Call {
    int connection;  // 1 for the first connection opened, and so on
    nlohmann::json op;
  };

  // reachable: open succeeds and calls are answered.
  bool reachable = true;
  // replies answers an op by its name; an op without one gets {"ok": true}.
  std::map<std::string, nlohmann::json> replies;
  // handlers answer an op by its name, seeing the op, before replies.
  std::map<std::string, std::function<nlohmann::json(const nlohmann::json&)>> handlers;
  // failing lists ops whose call fails.
  std::set<std::string> failing;

  std::unique_ptr<app::AdminLink> open() override {
    ++dials_;
    if (!reachable) {
      return nullptr;
    }
    return std::make_unique<Link>(*this, ++opens_);
  }

  int opens() const { return opens_; }
  // dials counts every attempt to connect, the failed ones included.
  int dials() const { return dials_; }
  const std::vector<Call>& calls() const { return calls_; }
  // ops gives the names of the ops sent, in order.
  std::vector<std::string> ops() const {
    std::vector<std::string> names;
    for (const auto& call : calls_) {
      names.push_back(call.op.value("op", ""));
    }
    return names;
  }
  // sent gives the ops sent under `name`.
  std::vector<nlohmann::json> sent(const std::string& name) const {
    std::vector<nlohmann::json> found;
    for (const auto& call : calls_) {
      if (call.op.value("op", "") == name) {
        found.push_back(call.op);
      }
    }
    return found;
  }
  void forget() { calls_.clear(); }

 private:
  class Link : public app::AdminLink {
   public:
    Link(ScriptedAdmin& service, int connection) : service_(service), connection_(connection) {}
    nlohmann::json call(const nlohmann::json& op) override { return service_.answer(connection_, op); }

   private:
    ScriptedAdmin& service_;
    int connection_;
  };

  nlohmann::json answer(int connection, const nlohmann::json& op) {
    calls_.push_back({connection, op});
    const std::string name = op.value("op", "");
    // A service that went away fails the calls of connections it had.
    if (!reachable || failing.count(name) != 0) {
      throw std::runtime_error("the socket closed");
    }
    if (auto handler = handlers.find(name); handler != handlers.end()) {
      return handler->second(op);
    }
    if (auto reply = replies.find(name); reply != replies.end()) {
      return reply->second;
    }
    return {{"ok", true}};
  }

  int opens_ = 0;
  int dials_ = 0;
  std::vector<Call> calls_;
};

}  // namespace vellacort::testing
