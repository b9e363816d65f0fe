#pragma once
// Helpers of the known-answer tests: reading the shared vector files, hex,
// a field reader that notices a vector field the test never looked at (a
// runner that silently skips a field checks less than it says). Error
// sentences are checked with SentenceOf.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/SecureBytes.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::testing {

// cat joins texts by appending: gcc 12 at -O2 and above warns falsely on
// "literal" + std::string.
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

inline std::string vectorPath(std::string_view relative) { return cat(vectorsDir(), "/", relative); }

inline nlohmann::json loadVectors(std::string_view relative) {
  std::ifstream in(vectorPath(relative));
  if (!in) {
    throw std::runtime_error(cat("cannot read ", vectorPath(relative)));
  }
  return nlohmann::json::parse(in);
}

// fromHex reads lower-case hex, the form every vector file uses.
inline crypto::Bytes fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    throw std::runtime_error("odd-length hex");
  }
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    throw std::runtime_error("not a lower-case hex digit");
  };
  crypto::Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
  }
  return out;
}

inline crypto::Bytes bytesOfView(std::span<const std::uint8_t> view) { return {view.begin(), view.end()}; }

inline crypto::Bytes concat(crypto::Bytes a, const crypto::Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// expectOnlyFields fails on each field of `object` outside `known`, so a
// vector file that grows a field a runner would silently ignore fails.
inline void expectOnlyFields(const nlohmann::json& object, const std::set<std::string>& known) {
  for (const auto& [key, value] : object.items()) {
    EXPECT_TRUE(known.contains(key)) << "unread field " << key;
  }
}

// Fields reads one vector case and remembers what was read; unread() lists
// the rest so each runner can insist it used everything.
class Fields {
 public:
  explicit Fields(const nlohmann::json& object) : object_(object) {}

  const nlohmann::json& at(const std::string& key) {
    read_.insert(key);
    return object_.at(key);
  }
  bool has(const std::string& key) const { return object_.contains(key); }
  std::string text(const std::string& key) { return at(key).get<std::string>(); }
  crypto::Bytes bytes(const std::string& key) { return fromHex(text(key)); }
  // optionalBytes reads a field that invalid cases may leave out.
  crypto::Bytes optionalBytes(const std::string& key) { return has(key) ? bytes(key) : crypto::Bytes(); }
  long long number(const std::string& key) { return at(key).get<long long>(); }
  std::set<std::string> flags() {
    std::set<std::string> out;
    if (has("flags")) {
      for (const auto& flag : at("flags")) {
        out.insert(flag.get<std::string>());
      }
    }
    return out;
  }
  // ignore marks a field the test deliberately leaves alone.
  void ignore(const std::string& key) { read_.insert(key); }
  // trace names the case for SCOPED_TRACE: "tcId N: comment", with either
  // part left out where the case has none.
  std::string trace() {
    std::string out;
    if (has("tcId")) {
      out += cat("tcId ", at("tcId").dump());
    }
    if (has("comment")) {
      out += cat(out.empty() ? "" : ": ", text("comment"));
    }
    return out;
  }
  std::vector<std::string> unread() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : object_.items()) {
      if (!read_.contains(key)) {
        out.push_back(key);
      }
    }
    return out;
  }

 private:
  const nlohmann::json& object_;
  std::set<std::string> read_;
};

// The field names a runner forgot, for EXPECT_EQ against an empty list.
inline std::vector<std::string> noFields() { return {}; }

// A Wycheproof file's cases with their group, in file order.
template <typename Visit>
void forEachWycheproofCase(const nlohmann::json& file, Visit visit) {
  for (const auto& group : file.at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      visit(group, test);
    }
  }
}

}  // namespace vellacort::testing
