#include "phone/VellacortRequest.hpp"
#include "support/FixedClock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/MacStandIn.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::phone {
namespace {

using test::MacStandIn;
using testing::sentenceOf;

class VellacortRequestTest : public ::testing::Test {
 protected:
  VellacortRequest receive(const nlohmann::json& object) const {
    return VellacortRequest::fromDaemon(object, mac_.spki(), mac_.pq());
  }

  // verify reads `object` as this computer's request under the keys pinned.
  void verify(const nlohmann::json& object, std::optional<crypto::Bytes> pq) const {
    // The span borrows the bytes of the by-value parameter, which lives until this function
    // returns, so the view is valid for the whole call. Left empty, it means that no post-quantum
    // key is pinned.
    std::optional<std::span<const std::uint8_t>> pinnedPQ;
    if (pq) {
      pinnedPQ = *pq;
    }
    (void)VellacortRequest::fromDaemon(object, mac_.spki(), pinnedPQ);
  }

  MacStandIn mac_;
  const nlohmann::json fields_ = {{"reason", "check the deploy"}, {"credential", "github"}};
};

TEST_F(VellacortRequestTest, TakesAGoodRequestAndItsFieldsFromTheCanonicalText) {
  // The request is signed before summary and version are set, and it is still accepted, so those
  // two members lie outside what the signatures cover.
  nlohmann::json object = mac_.request("req-1", fields_);
  object["summary"] = "Read a repository";
  object["version"] = 3;
  const VellacortRequest request = receive(object);
  EXPECT_EQ("req-1", request.requestID);
  EXPECT_EQ("mac-test", request.daemonID);
  EXPECT_EQ(object["digest"], request.digest);
  EXPECT_EQ(object["canonical"], request.canonicalText);
  EXPECT_EQ("http.request", request.operation);
  EXPECT_EQ("Read a repository", request.summary);
  EXPECT_EQ(3, request.version);
  EXPECT_EQ(1'700'000'000, request.issuedAt);
  EXPECT_EQ(1'700'000'300, request.expiresAt);
  // The labels and their order come from the reader and not from the JSON: reason is shown first
  // as "Why", although credential sorts before it.
  ASSERT_EQ(2u, request.fields.size());
  EXPECT_EQ("Why", request.fields[0].label);
  EXPECT_EQ("check the deploy", request.fields[0].value);
  EXPECT_EQ("Credential", request.fields[1].label);
  EXPECT_EQ("github", request.credentialName());
  // The payload gives back the whole object as received, including the summary and version added
  // after signing.
  EXPECT_EQ(object, request.payload());
  EXPECT_FALSE(request.notice);
}

TEST_F(VellacortRequestTest, FillsTheDefaultsOfAnObjectWithoutSummaryOrVersion) {
  nlohmann::json object = mac_.request("req-1", nlohmann::json::object());
  object["version"] = "2";  // not a whole number
  const VellacortRequest request = receive(object);
  EXPECT_EQ(1, request.version);
  // Without a summary the operation stands in for it, so the person still sees what is being
  // asked.
  EXPECT_EQ("http.request", request.summary);
  EXPECT_TRUE(request.fields.empty());
  EXPECT_TRUE(request.named.empty());
  // With no credential field the name is absent, not an empty text.
  EXPECT_FALSE(request.credentialName());
}

TEST_F(VellacortRequestTest, RefusesAnObjectThatFailsACheckWithItsSentence) {
  using Change = std::function<void(nlohmann::json&)>;
  const std::string leftOut = "malformed request: the daemon left a field out";
  const std::string rewritten = "the request was rewritten on the way here";
  const std::string digest = "the daemon's digest is not the one this request hashes to";
  const std::string notMine = "the request is not signed by the daemon this phone paired with";
  // Puts in a new canonical text, then recomputes the digest and signs again. With digest and
  // signatures matching the new text, the refusal can come only from the text's own form or
  // content. Without these steps the case would stop at the digest or signature check and prove
  // nothing about the text.
  const auto canonical = [this](std::string text) {
    return [this, text](nlohmann::json& o) {
      o["canonical"] = text;
      o["digest"] = kit::Canonical::digestOfText(text);
      mac_.resign(o);
    };
  };
  // Each case makes one change to a good request and names the sentence it must end in. The times
  // must be whole JSON numbers below 2^53: 9007199254740992 is 2^53 itself and is already refused.
  // Digest mismatches have their own sentence, while a missing, unreadable or wrong signature
  // gives the same one, whichever of the two signatures it concerns.
  const struct {
    const char* why;
    Change change;
    std::string sentence;
  } kCases[] = {
      {"issued_at as a text of digits", [](nlohmann::json& o) { o["issued_at"] = "1700000000"; }, leftOut},
      {"no canonical", [](nlohmann::json& o) { o.erase("canonical"); }, leftOut},
      {"request_id a number", [](nlohmann::json& o) { o["request_id"] = 7; }, leftOut},
      {"expires_at with a fraction", [](nlohmann::json& o) { o["expires_at"] = 1.5; }, leftOut},
      {"expires_at beyond 2^53", [](nlohmann::json& o) { o["expires_at"] = 9007199254740992LL; }, leftOut},
      {"an extra space", canonical(R"({"fields":{}, "operation":"x"})"), rewritten},
      {"members out of order", canonical(R"({"operation":"x","fields":{}})"), rewritten},
      {"a member repeated", canonical(R"({"fields":{},"fields":{},"operation":"x"})"), rewritten},
      {"not JSON", canonical("fields"), rewritten},
      {"a list", canonical(R"(["a"])"), rewritten},
      {"no operation inside", canonical(R"({"fields":{}})"), "malformed request: no operation and fields inside"},
      {"fields a list", canonical(R"({"fields":["a"],"operation":"x"})"),
       "malformed request: no operation and fields inside"},
      {"digest in capitals",
       [](nlohmann::json& o) {
         std::string d = o["digest"];
         for (char& c : d) {
           // The cast to unsigned char is needed because toupper has undefined behaviour for
           // negative values other than EOF.
           c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }
         o["digest"] = d;
       },
       digest},
      {"canonical text changed after signing",
       [](nlohmann::json& o) {
         // The digest is recomputed but the signatures are left alone, so the text passes the
         // digest check and fails at the signature.
         const std::string text = R"({"fields":{"reason":"other"},"operation":"http.request","request_id":"req-1"})";
         o["canonical"] = text;
         o["digest"] = kit::Canonical::digestOfText(text);
       },
       notMine},
      {"request id changed", [](nlohmann::json& o) { o["request_id"] = "req-2"; }, notMine},
      {"expiry moved", [](nlohmann::json& o) { o["expires_at"] = 1'700'009'999; }, notMine},
      {"no daemon_sig", [](nlohmann::json& o) { o.erase("daemon_sig"); }, notMine},
      {"daemon_sig not base64", [](nlohmann::json& o) { o["daemon_sig"] = "!!"; }, notMine},
      {"daemon_sig with a line break",
       [](nlohmann::json& o) {
         // A line break after the eighth character leaves the base64 letters intact, so this case
         // fails unless decoding is strict about stray characters.
         std::string s = o["daemon_sig"];
         o["daemon_sig"] = s.substr(0, 8) + "\n" + s.substr(8);
       },
       notMine},
      {"no daemon_sig_pq", [](nlohmann::json& o) { o.erase("daemon_sig_pq"); }, notMine},
      {"daemon_sig_pq of another text",
       [this](nlohmann::json& o) {
         MacStandIn other;
         o["daemon_sig_pq"] = other.request("req-1", fields_)["daemon_sig_pq"];
       },
       notMine},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // A new signed object for every case keeps one change from leaking into the next.
    nlohmann::json object = mac_.request("req-1", fields_);
    c.change(object);
    EXPECT_EQ(c.sentence, sentenceOf<RequestError>([&] { verify(object, mac_.pq()); }));
  }
}

TEST_F(VellacortRequestTest, ChecksTheSignaturesOfTheKeysThatArePinned) {
  // A missing post-quantum signature is fine when no such key is pinned; the refusal table above
  // shows the same object refused when one is.
  nlohmann::json noPQ = mac_.request("req-1", fields_);
  noPQ.erase("daemon_sig_pq");
  EXPECT_NO_THROW(verify(noPQ, std::nullopt));

  // A request that is correctly signed by a different computer must fail on the P-256 key alone,
  // since no second key is pinned here.
  MacStandIn other;
  EXPECT_EQ("the request is not signed by the daemon this phone paired with",
            sentenceOf<RequestError>(RequestError::Case::notFromMyDaemon,
                                     [&] { verify(other.request("req-1", fields_), std::nullopt); }));

  // Without the computer's P-256 key nothing can be checked, so nothing is read.
  sentenceOf<RequestError>(RequestError::Case::notFromMyDaemon,
                           [&] { (void)VellacortRequest::fromDaemon(mac_.request("req-1", fields_), {}, mac_.pq()); });
  // A pinned key that is not a key fails the check too.
  const crypto::Bytes junk(91, 0x30);
  EXPECT_THROW(VellacortRequest::fromDaemon(mac_.request("req-1", fields_), junk, std::nullopt), RequestError);
}

TEST_F(VellacortRequestTest, ShowsFieldsInDisplayOrderWithTheirLabels) {
  // The members are given out of display order on purpose, with known names, unknown names and
  // several JSON types mixed.
  const VellacortRequest request = receive(mac_.request("req-1", {{"body", "hello"},
                                                                  {"to", {"a@example.com", "b@example.com"}},
                                                                  {"zeta", 1},
                                                                  {"alpha", true},
                                                                  {"reason", "why not"},
                                                                  {"amount_minor", 7},
                                                                  {"thread_id", "t"}}));
  std::vector<std::string> labels;
  for (const auto& field : request.fields) {
    labels.push_back(field.label);
  }
  // Known fields come first in the fixed display order, and unknown ones follow sorted by name. An
  // unknown name is its own label with underscores turned into spaces, so thread_id becomes
  // "thread id".
  EXPECT_EQ((std::vector<std::string>{"Why", "To", "Amount", "Body", "alpha", "thread id", "zeta"}), labels);
  EXPECT_EQ("a@example.com, b@example.com", request.named.at("to"));
  // Minor units are shown with two decimals, so 7 becomes 0.07; other numbers, such as zeta, are
  // shown as they are.
  EXPECT_EQ("0.07", request.named.at("amount_minor"));
  EXPECT_EQ("1", request.named.at("zeta"));
  EXPECT_EQ("true", request.named.at("alpha"));
  for (const auto& field : request.fields) {
    // Body is the one field here that counts as long.
    EXPECT_EQ(field.label == "Body", field.isLong) << field.label;
    EXPECT_EQ(36u, field.id.size());
  }
  // A second receipt is the same request with new field ids.
  const VellacortRequest again = receive(mac_.request("req-1", {{"body", "hello"}}));
  EXPECT_NE(request.fields[0].id, again.fields[0].id);
}

TEST_F(VellacortRequestTest, ShowsAmountsAndLabelsAsWritten) {
  // The sign has to be kept when the whole part is zero, as in -5, which is shown as -0.05.
  // INT64_MIN has no positive counterpart in 64 signed bits, so negating it before splitting off
  // the last two digits would overflow.
  const struct {
    std::int64_t minor;
    const char* shown;
  } kAmounts[] = {{1234, "12.34"}, {-5, "-0.05"}, {100, "1.00"},
                  {7, "0.07"},     {0, "0.00"},   {INT64_MIN, "-92233720368547758.08"}};
  for (const auto& c : kAmounts) {
    SCOPED_TRACE(c.minor);
    EXPECT_EQ(c.shown, VellacortRequest::show("amount_minor", c.minor));
  }
  // The two decimals belong to the field name, not to the number: 12 under count stays 12.
  EXPECT_EQ("12", VellacortRequest::show("count", 12));
  EXPECT_EQ("Text", VellacortRequest::show("x", "Text"));
  EXPECT_EQ("Replaces the one fitted", VellacortRequest::label("replaces"));
  EXPECT_EQ("Saved as", VellacortRequest::label("secret"));
  EXPECT_EQ("Post", VellacortRequest::label("text"));
  // An unknown name keeps its capitals; only the underscore is replaced.
  EXPECT_EQ("Reply To", VellacortRequest::label("Reply_To"));
  EXPECT_EQ(27u, VellacortRequest::order().size());
}

TEST_F(VellacortRequestTest, ShowsOnlyANoticeTheMacSigned) {
  // A notice is shown when it is a text, has something besides blanks, holds no line feed and
  // carries a valid signature. The blank case includes a no-break space, so trimming ASCII blanks
  // alone would not catch it.
  const struct {
    const char* why;
    nlohmann::json notice;
    bool sign;
    bool shown;
  } kCases[] = {
      {"signed", "This sends money.", true, true},
      {"not signed", "This sends money.", false, false},
      {"only spaces", " \t\u00a0 ", true, false},
      {"a line feed", "one\ntwo", true, false},
      {"not a text", 5, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    nlohmann::json object = mac_.request("req-1", fields_);
    object["notice"] = c.notice;
    // Only a text can be signed, so the numeric notice goes without a signature even though its
    // case asks for one; get would throw on it.
    if (c.sign && c.notice.is_string()) {
      object["notice_sig"] = mac_.noticeSig("req-1", c.notice.get<std::string>());
    }
    const VellacortRequest request = receive(object);  // a notice never fails the request
    EXPECT_EQ(c.shown, request.notice.has_value());
    if (c.shown) {
      EXPECT_EQ(c.notice, *request.notice);
    }
  }
  // Signed for another request, it is not this one's notice.
  nlohmann::json object = mac_.request("req-1", fields_);
  object["notice"] = "This sends money.";
  // The notice signature covers the request id as well as the words, so a notice signed for req-2
  // cannot be moved onto req-1.
  object["notice_sig"] = mac_.noticeSig("req-2", "This sends money.");
  EXPECT_FALSE(receive(object).notice);
  EXPECT_FALSE(VellacortRequest::checkedNotice(object, "req-1", {}));
}

TEST_F(VellacortRequestTest, ExpiresAtItsSecondAndThenRefusesToBind) {
  const VellacortRequest request = receive(mac_.request("req-1", fields_, 1'700'000'000, 1'700'000'300));
  // A tenth of a second is left, and secondsLeft rounds it up to 1, so the count does not show 0
  // while the request can still be bound.
  const FixedClock before(1'700'000'299.9);
  EXPECT_EQ(1, request.secondsLeft(before));
  EXPECT_FALSE(request.hasExpired(before));
  const crypto::Bytes bound = request.binding(before);
  EXPECT_EQ(MacStandIn::binding("mac-test", "req-1", request.digest, 1'700'000'000, 1'700'000'300),
            std::string(bound.begin(), bound.end()));

  // The expiry second itself is already too late: at exactly 1'700'000'300 nothing is left and
  // binding throws.
  const FixedClock at(1'700'000'300.0);
  EXPECT_EQ(0, request.secondsLeft(at));
  EXPECT_TRUE(request.hasExpired(at));
  EXPECT_EQ("this request has expired", sentenceOf<RequestError>([&] { request.binding(at); }));
  // The difference is far outside the range of a 64-bit integer, so the result has to be limited
  // before it is converted; the count stops at 0 and does not go negative.
  EXPECT_EQ(0, request.secondsLeft(FixedClock(1e300)));
  EXPECT_EQ(300, request.secondsLeft(FixedClock(1'700'000'000.0)));
}

TEST_F(VellacortRequestTest, WritesNegativeTimesIntoTheBinding) {
  const VellacortRequest request = receive(mac_.request("req-1", fields_, -5, 10));
  // The clock stands at 0, before the expiry at 10, so the binding is still allowed.
  const crypto::Bytes bound = request.binding(FixedClock(0));
  const std::string text(bound.begin(), bound.end());
  EXPECT_NE(std::string::npos, text.find("\n-5\n10"));
  // The searched text is six characters long, so a match that ends at the size of the whole text
  // shows that the two times close the binding with no trailing newline.
  EXPECT_EQ(text.size(), text.find("\n-5\n10") + 6);
}

}  // namespace
}  // namespace vellacort::phone
