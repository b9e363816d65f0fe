/*
 * Runs JsonBody::read over a table of bodies and checks only whether each one is read or refused,
 * then compares one parsed value in full.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/broker/JsonBody.hpp"

namespace vellacort::service {
namespace {

// A key may come again in another object, as k does in a, in b and in both objects of c, but not
// twice in one object. 511 nested arrays are read and 513 are refused.
TEST(JsonBodyTest, ReadsWhatMeansOneThing) {
  const struct {
    const char* why;
    std::string body;
    bool read;
  } kCases[] = {
      {"an object", R"({"raw":"abc","other":1})", true},
      {"the same key in two different objects", R"({"a":{"k":1},"b":{"k":2},"c":[{"k":3},{"k":4}]})", true},
      {"a bare string", R"("raw")", true},
      {"a key twice at the top", R"({"raw":"shown","raw":"sent"})", false},
      {"a key twice deep inside", R"({"a":[{"b":{"k":1,"k":2}}]})", false},
      {"an escaped spelling of the same key", R"({"raw":"a","r\u0061w":"b"})", false},
      {"not JSON", "raw=abc", false},
      {"trailing text", R"({"raw":"a"} x)", false},
      {"ill-formed UTF-8", "{\"raw\":\"\xff\"}", false},
      {"a number beyond a double", R"({"n":1e999})", false},
      {"nesting at the cap", std::string(511, '[') + std::string(511, ']'), true},
      {"nesting past the cap", std::string(513, '[') + std::string(513, ']'), false},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.read, JsonBody::read(c.body).has_value());
  }
  // has_value says nothing of the content, so one object is compared whole.
  EXPECT_EQ((nlohmann::json{{"raw", "abc"}}), JsonBody::read(R"({"raw":"abc"})"));
}

}  // namespace
}  // namespace vellacort::service
