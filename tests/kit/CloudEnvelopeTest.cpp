/*
 * Checks the three ways into a cloud envelope and how strict each one is. fromObject takes parsed
 * JSON and insists on version 2 and text fields, fromJson adds the parsing step in front, and both
 * report SealedError. The nlohmann conversion checks the kinds of the values but not the version,
 * and fails with the library's own exception. None of them looks inside enc or box, which is left
 * to opening.
 */
#include <gtest/gtest.h>

#include "kit/CloudEnvelope.hpp"
#include "support/SentenceOf.hpp"
#include "support/Vectors.hpp"

namespace vellacort::kit {
namespace {

using nlohmann::json;
using testing::expectSentence;

TEST(CloudEnvelopeTest, ReadsTheObjectForm) {
  const json good = {{"v", 2}, {"kind", "call"}, {"id", "c-1"}, {"enc", "AAAA"}, {"box", "BBBB"}};
  EXPECT_EQ(CloudEnvelope("call", "c-1", "AAAA", "BBBB"), CloudEnvelope::fromObject(good));
  // Works on a copy, so one case's change does not reach the next.
  const auto with = [&](const char* key, json value) {
    json out = good;
    out[key] = std::move(value);
    return out;
  };
  const auto without = [&](const char* key) {
    json out = good;
    out.erase(key);
    return out;
  };
  const struct {
    const char* why;
    json in;
  } kMissing[] = {
      {"v 1", with("v", 1)},
      {"v as a text", with("v", "2")},
      {"v true", with("v", true)},
      {"v 2.5", with("v", 2.5)},
      {"no v", without("v")},
      {"no kind", without("kind")},
      {"no id", without("id")},
      {"no enc", without("enc")},
      {"no box", without("box")},
      {"kind a number", with("kind", 1)},
      {"box null", with("box", nullptr)},
      {"a list", json::array()},
  };
  // A wrong type or version is reported with the same sentence as an absent field, so callers
  // cannot tell these apart.
  for (const auto& c : kMissing) {
    SCOPED_TRACE(c.why);
    expectSentence<SealedError>("not a usable envelope: a cloud envelope field is missing",
                                [&] { CloudEnvelope::fromObject(c.in); });
  }
  // Base64 is checked when opening, not here; other keys are ignored.
  EXPECT_EQ("not base64!", CloudEnvelope::fromObject(with("enc", "not base64!")).enc);
  EXPECT_NO_THROW(CloudEnvelope::fromObject(with("extra", 1)));
}

TEST(CloudEnvelopeTest, ReadsAndWritesTheTextForm) {
  const CloudEnvelope envelope("cred", "r/1", "ab/c+", "x/y");
  // The writer sorts the keys and escapes each slash as \/, unlike the canonical form, which
  // leaves it bare. The reader takes both spellings, as the two lines below show.
  EXPECT_EQ(R"({"box":"x\/y","enc":"ab\/c+","id":"r\/1","kind":"cred","v":2})", envelope.json());
  EXPECT_EQ(envelope, CloudEnvelope::fromJson(envelope.json()));
  EXPECT_EQ(envelope, CloudEnvelope::fromJson(R"({"box":"x/y","enc":"ab/c+","id":"r/1","kind":"cred","v":2})"));
  const struct {
    const char* why;
    const char* in;
    const char* sentence;
  } kCases[] = {
      {"a list", R"([{"v":2}])", "not a usable envelope: a cloud envelope is a json object"},
      {"not JSON", "{", "not a usable envelope: a cloud envelope is a json object"},
      {"a bare text", "\"x\"", "not a usable envelope: a cloud envelope is a json object"},
      {"v 1", R"({"box":"","enc":"","id":"","kind":"","v":1})",
       "not a usable envelope: a cloud envelope field is missing"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    expectSentence<SealedError>(c.sentence, [&] { CloudEnvelope::fromJson(c.in); });
  }
}

TEST(CloudEnvelopeTest, KeyedFormChecksOnlyTheKinds) {
  const CloudEnvelope envelope("call", "c-1", "e", "b");
  // The assignment goes through the type's JSON conversion and must give the same object as
  // asDictionary.
  const json keyed = envelope;
  EXPECT_EQ(envelope.asDictionary(), keyed);
  EXPECT_EQ(envelope, keyed.get<CloudEnvelope>());
  json version1 = keyed;
  version1["v"] = 1;
  EXPECT_EQ(1, version1.get<CloudEnvelope>().v);  // opening refuses it later
  // A text, a fraction, an absent box and a numeric kind, in that order; each throws a
  // json::exception rather than a SealedError.
  for (const char* text :
       {R"({"v":"2","kind":"","id":"","enc":"","box":""})", R"({"v":2.5,"kind":"","id":"","enc":"","box":""})",
        R"({"v":2,"kind":"","id":"","enc":""})", R"({"v":2,"kind":1,"id":"","enc":"","box":""})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(json::parse(text).get<CloudEnvelope>(), json::exception);
  }
}

}  // namespace
}  // namespace vellacort::kit
