#include "kit/SecretText.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kit/JsonReader.hpp"
#include "kit/JsonWriter.hpp"

namespace vellacort::kit {
namespace {

using nlohmann::json;

std::string textOf(const crypto::SecureBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The secrets both sides write and read: a device secret as the service
// mints it, and credential values that need every kind of escape.
const char* const kSecrets[] = {
    "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a6978", "",
    "quote \" backslash \\ slash / tab \t newline \n nul \x01 end",
    "caf\xC3\xA9 \xF0\x9F\x94\x91",  // é and a four-byte scalar
};

TEST(SecretTextTest, WhatObjectWritesTakeReadsBack) {
  const json members = {{"device_id", "phone-a"}, {"body", {{"n", 1}, {"list", {1, "two"}}}}};
  for (const char* secret : kSecrets) {
    SCOPED_TRACE(secret);
    const crypto::SecureBytes text = SecretText::object(members, "device_secret", crypto::bytesOf(secret));
    // Written once into memory of the text's own length: the reader sees
    // exactly one JSON object, holding the members and the secret.
    json expected = members;
    expected["device_secret"] = secret;
    EXPECT_EQ(expected, JsonReader::read(textOf(text)));

    const SecretText::Taken taken = SecretText::take(text.view(), "device_secret");
    EXPECT_EQ(members, taken.rest);
    ASSERT_TRUE(taken.secret.has_value());
    // The secret comes back in memory of exactly its decoded length.
    EXPECT_EQ(std::string(secret), textOf(*taken.secret));
  }
}

TEST(SecretTextTest, TakeReadsAsTheReaderDoesWithTheMemberTakenOut) {
  const struct {
    const char* why;
    std::string text;
    const char* secret;  // nullptr: none taken
  } kCases[] = {
      {"escapes decoded", R"({"k":"a\u00e9\ud83d\udd11\/\"\\b","x":1})", "a\xC3\xA9\xF0\x9F\x94\x91/\"\\b"},
      {"a key spelled with an escape", R"({"\u006b":"s"})", "s"},
      {"white space and a byte order mark", "\xEF\xBB\xBF \n{ \"x\" : [ ] ,\t\"k\" : \"s\" }\r\n", "s"},
      {"the last of two texts counts", R"({"k":"first","k":"second"})", "second"},
      {"a number after a text counts", R"({"k":"first","k":5})", nullptr},
      {"a text after a number counts", R"({"k":5,"k":"s"})", "s"},
      {"not a text", R"({"k":{"k":"inner"}})", nullptr},
      {"only the top level is searched", R"({"x":{"k":"inner"},"y":["k","k"]})", nullptr},
      {"a bracket inside a text", R"({"x":"}]{[","k":"s","y":{"z":"}"}})", "s"},
      {"a list at the top", R"(["k","s"])", nullptr},
      {"no members", "{}", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const SecretText::Taken taken = SecretText::take(crypto::bytesOf(c.text), "k");
    json expected = JsonReader::read(c.text);
    if (expected.is_object()) {
      expected.erase("k");
    }
    EXPECT_EQ(expected, taken.rest);
    ASSERT_EQ(c.secret != nullptr, taken.secret.has_value());
    if (c.secret != nullptr) {
      EXPECT_EQ(std::string(c.secret), textOf(*taken.secret));
    }
  }
}

TEST(SecretTextTest, TakeRefusesWhatTheReaderRefuses) {
  const struct {
    const char* why;
    std::string text;
    JsonReader::Options options;
  } kCases[] = {
      {"a lone high surrogate", R"({"k":"\ud83d"})", {}},
      {"a lone low surrogate", R"({"k":"\udd11x"})", {}},
      {"a raw control character", "{\"k\":\"a\tb\"}", {}},
      {"an unknown escape", R"({"k":"\q"})", {}},
      {"a short escape", R"({"k":"\u12"})", {}},
      {"bytes that are not UTF-8", "{\"k\":\"\xC3(\"}", {}},
      {"a bad text before the last", R"({"k":"\q","k":"s"})", {}},
      {"cut short", R"({"k":"s")", {}},
      {"cut inside the text", R"({"k":"s)", {}},
      {"something after the object", R"({"k":"s"} x)", {}},
      {"a bare word", R"({"k":"s","x":nope})", {}},
      {"a key twice, refused", R"({"k":"s","k":"t"})", {.duplicateKeys = false}},
      {"too deep", R"({"k":"s","x":[[[]]]})", {.maxDepth = 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_THROW(JsonReader::read(c.text, c.options), JsonReadError);
    EXPECT_THROW(SecretText::take(crypto::bytesOf(c.text), "k", c.options), JsonReadError);
  }
}

TEST(SecretTextTest, WipeClearsTheTextInPlace) {
  json answer = {{"device_secret", "s3cret"}, {"n", 1}};
  SecretText::wipe(answer, "device_secret");
  EXPECT_EQ(json({{"device_secret", ""}, {"n", 1}}), answer);
  json notAnObject = json::array({"s3cret"});
  SecretText::wipe(notAnObject, "device_secret");
  EXPECT_EQ(json::array({"s3cret"}), notAnObject);
}

}  // namespace
}  // namespace vellacort::kit
