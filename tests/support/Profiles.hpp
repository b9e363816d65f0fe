#pragma once
// Profiles gives the tripwire's tests a behaviour profile to work with: the
// small fixture profile (tests/fixtures/profile/behaviour.json, whose check
// scores were reckoned apart from the scorer), the same profile edited
// through a JSON patch, and the packed form an agent offers: base64 of
// gzip, made here with zlib's own gzip writer.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/Base64.hpp"
#include "support/Deflated.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::testing {

// bytesOf is a text's bytes, as an offered profile arrives.
inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// fixtureProfile is the fixture profile's text.
inline std::string fixtureProfile() {
  std::ifstream in(fixturesDir() + "/profile/behaviour.json", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (out.str().empty()) {
    throw std::runtime_error("the fixture profile is missing");
  }
  return out.str();
}

// fixtureJson is the fixture profile parsed, for tests that change a part.
inline nlohmann::json fixtureJson() { return nlohmann::json::parse(fixtureProfile()); }

// gzipped is `text` as one gzip member with zlib's default header.
inline std::vector<std::uint8_t> gzipped(const std::string& text) { return deflated(text, Wrapper::gzip); }

// packed is `text` as an agent offers a profile: base64 of gzip.
inline std::string packed(const std::string& text) { return kit::Base64::encode(gzipped(text)); }

}  // namespace vellacort::testing
