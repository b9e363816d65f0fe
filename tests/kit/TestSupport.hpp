#pragma once
// Helpers of the kit's tests: the shared known-answer files, read through a
// field reader that remembers what was read so each runner can insist it
// used every field (a runner that skips a field checks less than it
// claims), and a check of an exact error sentence.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SecureBytes.hpp"

namespace vellacort::kit::test {

inline nlohmann::json loadVectors(std::string_view relative) {
  const std::string path = std::string(VELLACORT_VECTORS_DIR) + "/" + std::string(relative);
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return nlohmann::json::parse(in);
}

inline crypto::Bytes unhex(std::string_view hex) {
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

inline crypto::Bytes copyOf(std::span<const std::uint8_t> view) { return {view.begin(), view.end()}; }

class VectorFields {
 public:
  explicit VectorFields(const nlohmann::json& object) : object_(object) {}

  const nlohmann::json& at(const std::string& key) {
    read_.insert(key);
    return object_.at(key);
  }
  bool has(const std::string& key) const { return object_.contains(key); }
  std::string text(const std::string& key) { return at(key).get<std::string>(); }
  crypto::Bytes bytes(const std::string& key) { return unhex(text(key)); }
  // trace names the case: its tcId and comment.
  std::string trace() { return "tcId " + at("tcId").dump() + ": " + text("comment"); }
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

// expectSentence runs `call` and checks that it throws E with exactly `sentence`.
template <typename E, typename Call>
void expectSentence(const std::string& sentence, Call call) {
  try {
    call();
    ADD_FAILURE() << "accepted; expected \"" << sentence << "\"";
  } catch (const E& e) {
    EXPECT_EQ(sentence, e.what());
  }
}

}  // namespace vellacort::kit::test
