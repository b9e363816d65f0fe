// The approval binding, the reader of a credential offer's plaintext,
// which must read exactly the JSON that the general reader reads and take
// the fields by their types, and the placing of the phone's end for the
// value on this computer's clock.
#include "service/core/Approval.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kit/JsonReader.hpp"
#include "service/base/ServiceError.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::service {
namespace {

using testing::outcomeOf;
using testing::sentenceOf;

// An empty result means the text was refused as a whole; an offer that lacks fields still comes
// back, with those fields empty.
std::optional<Approval::Offer> read(std::string_view text) { return Approval::readOffer(crypto::bytesOf(text)); }

std::string textOf(const crypto::SecureBytes& bytes) { return {bytes.view().begin(), bytes.view().end()}; }

// The comparison is byte for byte: a fixed first line, the computer's id, the request's id, its
// digest and its two times in whole seconds, joined by line feeds with none after the last.
// Another order, or a closing line feed, would fail it.
TEST(ApprovalTest, BindsTheRequestInSixLines) {
  StoredRequest request;
  request.id = "r0123456789abcdef";
  request.digest = std::string(64, 'e');
  request.issuedAt = 1'700'000'000;
  request.expiresAt = 1'700'000'300;
  const crypto::Bytes bound = Approval::binding("vellacort-0a1b2c3d", request);
  EXPECT_EQ("vellacort-v1\nvellacort-0a1b2c3d\nr0123456789abcdef\n" + std::string(64, 'e') + "\n1700000000\n1700000300",
            std::string(bound.begin(), bound.end()));
}

// The raw strings hand the JSON escapes to the reader undecoded, so the reader has to join the
// pair d83d de00 into U+1F600 itself. The field "extra", with a list and an object inside, shows
// that unknown fields are passed over whatever their shape.
TEST(ApprovalTest, ReadsTheOfferByTheTypesOfItsFields) {
  const auto offer =
      read(R"({"expires_at":1700000010,"hold_seconds":30,"kind":"bearer","name":"github",)"
           R"("request_id":"r0123456789abcdef","value":"ghp_\u00e9\ud83d\ude00\"\\\/\n","extra":[1,{"a":null}]})");
  ASSERT_TRUE(offer);
  EXPECT_EQ(std::optional<std::string>("r0123456789abcdef"), offer->requestID);
  EXPECT_EQ(std::optional<std::string>("github"), offer->name);
  EXPECT_EQ(std::optional<std::string>("bearer"), offer->kind);
  ASSERT_TRUE(offer->value);
  EXPECT_EQ("ghp_\u00e9\U0001F600\"\\/\n", textOf(*offer->value));
  EXPECT_EQ(std::optional<std::int64_t>(30), offer->holdSeconds);
  EXPECT_EQ(std::optional<std::int64_t>(1700000010), offer->expiresAt);

  // A field of the wrong type does not refuse the offer, it only leaves that field empty. With a
  // key given twice, the last one counts even when its type is wrong: "value":"x" followed by
  // "value":7 leaves no value, not "x".
  const struct {
    const char* why;
    const char* text;
    bool hasValue;
    std::optional<std::int64_t> hold;
    std::optional<std::string> name;
  } kCases[] = {
      {"a value that is a number counts as missing", R"({"value":5,"name":"a"})", false, {}, "a"},
      {"a hold written with a fraction is no integer", R"({"hold_seconds":30.0})", false, {}, {}},
      {"a hold with an exponent is no integer", R"({"hold_seconds":3e1})", false, {}, {}},
      {"a hold past 64 bits is none", R"({"hold_seconds":99999999999999999999})", false, {}, {}},
      {"a negative hold is read as it is", R"({"hold_seconds":-5})", false, -5, {}},
      {"a name that is a list counts as missing", R"({"name":["a"]})", false, {}, {}},
      {"of a key given twice the last counts", R"({"name":"a","name":"b","value":"x","value":7})", false, {}, "b"},
      {"whitespace around everything", " \t\r\n{ \"value\" : \"v\" , \"name\" :\"n\" } \n", true, {}, "n"},
      {"an empty object", "{}", false, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto got = read(c.text);
    // The offer itself must be there in each case, or reading its fields below would be undefined.
    ASSERT_TRUE(got);
    EXPECT_EQ(c.hasValue, got->value.has_value());
    EXPECT_EQ(c.hold, got->holdSeconds);
    EXPECT_EQ(c.name, got->name);
  }
}

// One fault anywhere refuses the whole text, even in a field the offer does not use, such as "x",
// and even when a good value came before it.
TEST(ApprovalTest, RefusesWhatIsNotAJsonObject) {
  const struct {
    const char* why;
    std::string text;
  } kCases[] = {
      {"empty", ""},
      {"a list", "[1]"},
      {"text", R"("value")"},
      {"an unclosed object", R"({"value":"v")"},
      {"an unclosed string", R"({"value":"v})"},
      {"a trailing comma", R"({"value":"v",})"},
      {"something after the object", R"({"value":"v"} x)"},
      {"two objects", R"({}{})"},
      {"a key that is not text", R"({1:"v"})"},
      {"a missing colon", R"({"value" "v"})"},
      {"a raw line feed in a text", "{\"value\":\"a\nb\"}"},
      {"an unknown escape", R"({"value":"\q"})"},
      {"a short unicode escape", R"({"value":"\u12"})"},
      {"a lone high surrogate", R"({"value":"\ud83d"})"},
      {"a lone low surrogate", R"({"value":"\ude00x"})"},
      {"a high surrogate with a bad partner", R"({"value":"\ud83d\u0041"})"},
      {"invalid UTF-8", "{\"value\":\"\xc3\x28\"}"},
      {"an overlong encoding", "{\"value\":\"\xc0\xaf\"}"},
      {"a leading zero", R"({"hold_seconds":01})"},
      {"a bare minus", R"({"hold_seconds":-})"},
      {"a fraction without digits", R"({"hold_seconds":1.})"},
      {"an exponent without digits", R"({"hold_seconds":1e})"},
      {"a misspelt literal", R"({"x":nul})"},
      {"single quotes", R"({'value':'v'})"},
      {"a number beyond a double", R"({"x":1e999})"},
      {"an integer beyond a double", "{\"x\":1" + std::string(400, '0') + "}"},
      {"a nesting 600 deep", "{\"x\":" + std::string(600, '[') + std::string(600, ']') + "}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(read(c.text));
    // The general reader agrees: none of these is a JSON object it reads.
    bool object = false;
    // When the general reader throws, the assignment never happens and object stays false. The
    // list and the bare text are valid JSON, so they are read without an error and fail only at
    // is_object().
    outcomeOf<kit::JsonReadError>([&] { object = kit::JsonReader::read(c.text).is_object(); });
    EXPECT_FALSE(object);
  }
  // The general reader stops at a NUL byte; this one reads every byte given.
  EXPECT_FALSE(read(std::string_view("{}\0", 3)));
}

// With a usable posting stamp, what counts is the time left on the phone when it posted, added to
// this computer's clock and rounded up to a whole second. An end of 1700000060 posted at
// 1700000000000 leaves 60000 ms, so 1800000000500 becomes 1800000060500 and the deadline
// 1800000061. With 1 ms left it is 1800000001. Without a usable stamp the phone's end is taken as
// it stands and must not lie behind this clock.
TEST(ApprovalTest, PlacesThePhonesEndOnThisComputersClock) {
  constexpr std::int64_t kNowMs = 1800000000500;  // half a second into 1800000000
  const std::string stale =
      "that credential had run out when it reached this computer: the phone's clock seems to be at least ";
  const struct {
    const char* why;
    std::optional<std::int64_t> expiresAt;
    // The stamps are JSON of any shape, since a list, a null or a stamp of text must count as no
    // stamp rather than fail.
    nlohmann::json stamps;
    // With no end named there is no refusal and no deadline either, so that case has neither a
    // deadline nor a sentence. For the end no clock reaches, 2^40 is 1099511627776; less the
    // posting second 1700000000 and plus 1800000000.5 that is 1099611627776.5, rounded up to
    // 1099611627777.
    std::optional<std::int64_t> deadline;  // when it is not refused
    std::string sentence;                  // when it is
  } kCases[] = {
      {"no end named", std::nullopt, {{"posted_at", 1700000000000}}, std::nullopt, ""},
      {"posted in milliseconds", 1700000060, {{"posted_at", 1700000000000}}, 1800000061, ""},
      {"posted in seconds", 1700000060, {{"posted_at", 1700000000}}, 1800000061, ""},
      {"a fraction of a second left", 1700000060, {{"posted_at", 1700000059999}}, 1800000001, ""},
      {"out as it was posted",
       1700000060,
       {{"posted_at", 1700000060000}},
       std::nullopt,
       "that credential had run out on the phone before the phone sent it"},
      {"a posting stamp of text counts as none", 1800000060, {{"posted_at", "1700000000000"}}, 1800000060, ""},
      {"a posting stamp before 2020 counts as none", 1800000060, {{"posted_at", 1000}}, 1800000060, ""},
      {"stamps that are no object", 1800000060, nlohmann::json::array({1700000000000}), 1800000060, ""},
      {"unstamped and out a second ago", 1799999999, nullptr, std::nullopt, stale + "1 second behind"},
      {"unstamped and out 2 hours ago", 1800000000 - 7200, nullptr, std::nullopt, stale + "2 hours behind"},
      {"unstamped and ending in 1970", 60, nullptr, std::nullopt, stale + "57 years behind"},
      // Held to 2^40 seconds before it is counted, so nothing overflows.
      {"an end no clock reaches",
       std::numeric_limits<std::int64_t>::max(),
       {{"posted_at", 1700000000000}},
       1099611627777,
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // An empty sentence marks a case that must give a deadline; the others must throw a
    // ServiceError.
    if (c.sentence.empty()) {
      EXPECT_EQ(c.deadline, Approval::deadline(c.expiresAt, c.stamps, kNowMs));
    } else {
      const std::string said = sentenceOf<ServiceError>([&] { Approval::deadline(c.expiresAt, c.stamps, kNowMs); });
      // Only the start is compared, so the sentence may go on after the figure; the whole text is
      // printed when it does not match.
      EXPECT_TRUE(said.starts_with(c.sentence)) << said;
    }
  }
}

}  // namespace
}  // namespace vellacort::service
