/*
 * Checks how the text of a release document becomes a Release or is refused. The tests mostly take
 * the valid document from feed(), change one or more keys, dump it to text and pass that to
 * ReleaseFeed::read. Optional keys of the wrong kind fall back to empty values, while a fault in
 * the version or the package ends in an UpdateError whose sentence is compared. feed() builds a
 * new document on every call, so one case's edits never reach another.
 */
#include "app/core/ReleaseFeed.hpp"

#include <gtest/gtest.h>

#include "app/core/UpdateError.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::app {
namespace {

using testing::sentenceOf;

// 64 lower-case hex digits. The refusal table cuts one off or adds one to get lengths 63 and 65.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

nlohmann::json feed() {
  return {{"version", "1.3.0"},
          {"build", 42},
          {"date", "2026-12-01"},
          {"notes", "Faster pairing."},
          {"pkg", {{"url", "https://releases.example/v/Vellacort-1.3.0.deb"}, {"bytes", 1234}, {"sha256", kDigest}}},
          {"other", "ignored"}};
}

TEST(ReleaseFeedTest, ReadsARelease) {
  const Release release = ReleaseFeed::read(feed().dump());
  // The fields are given by position, so reordering Release means reordering them here; two
  // swapped text fields would still compile.
  EXPECT_EQ((Release{"1.3.0", 42, "2026-12-01", "Faster pairing.", "https://releases.example/v/Vellacort-1.3.0.deb",
                     1234, kDigest}),
            release);
}

// The notes are shown as the host wrote them, less what would change how
// the rest is drawn: a direction override, a mark that takes no room, a
// line break (one space).
TEST(ReleaseFeedTest, DropsWhatSteersTheNotesDirection) {
  nlohmann::json document = feed();
  document["notes"] = "Faster \u202Egniriap\u202C.\nFewer\u200B steps.";
  EXPECT_EQ("Faster gniriap. Fewer steps.", ReleaseFeed::read(document.dump()).notes);
}

TEST(ReleaseFeedTest, TakesOptionalKeysOfAnotherKindAsAbsent) {
  nlohmann::json document = feed();
  document["build"] = "42";  // text, not an integer
  document["notes"] = 7;
  document["date"] = nullptr;
  // The digits of kDigest in capitals. Unlike the three keys above, this value must be kept, not
  // treated as absent.
  document["pkg"]["sha256"] = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const Release release = ReleaseFeed::read(document.dump());
  EXPECT_EQ(0, release.build);
  EXPECT_EQ("", release.notes);
  EXPECT_EQ("", release.date);
  EXPECT_EQ(kDigest, release.sha256);  // stored lower-cased
}

TEST(ReleaseFeedTest, RefusesWhatHoldsNoReleaseWithTheSentenceShown) {
  const std::string unreadable = "The release list did not read.";
  // The json_pointer is what reaches nested keys: indexing with the plain text "/pkg/url" would
  // add a top-level key of that name and leave the document valid.
  const auto with = [](const char* pointer, nlohmann::json value) {
    nlohmann::json document = feed();
    document[nlohmann::json::json_pointer(pointer)] = std::move(value);
    return document.dump();
  };
  const auto without = [](const char* key) {
    nlohmann::json document = feed();
    document.erase(key);
    return document.dump();
  };
  // The over-long body is blanks before a valid document; JSON allows leading blanks, so only its
  // length can get it refused.
  const struct {
    const char* why;
    std::string body;
    std::string sentence;
  } kCases[] = {
      // The host answered: what it sent is said not to read, never that it
      // could not be reached (a network's sign-in page answers with 200).
      {"not JSON", "<html>", unreadable},
      {"a bare string", "\"1.3.0\"", unreadable},
      {"a bare number", "13", unreadable},
      {"nested past the cap", std::string(100, '[') + std::string(100, ']'), unreadable},
      {"a list", "[" + feed().dump() + "]", unreadable},
      {"longer than the cap", std::string(ReleaseFeed::kMaxBody + 1, ' ') + feed().dump(), unreadable},
      {"no version", without("version"), unreadable},
      {"a version with letters", with("/version", "1.3b"), unreadable},
      {"a version with a hyphen", with("/version", "1.3-1"), unreadable},
      {"an empty version", with("/version", ""), unreadable},
      {"two dots in a row", with("/version", "1..3"), unreadable},
      {"a negative number", with("/version", "1.-3"), unreadable},
      {"a version as a number", with("/version", 13), unreadable},
      {"no package", without("pkg"), unreadable},
      {"a package that is a text", with("/pkg", "https://releases.example/p.deb"), unreadable},
      {"a plain http package", with("/pkg/url", "http://releases.example/p.deb"), unreadable},
      {"an upper-case scheme", with("/pkg/url", "HTTPS://releases.example/p.deb"), unreadable},
      {"no host", with("/pkg/url", "https:///p.deb"), unreadable},
      {"a blank in the address", with("/pkg/url", "https://releases.example/a b.deb"), unreadable},
      {"a fragment", with("/pkg/url", "https://releases.example/p.deb#x"), unreadable},
      {"bytes of 0", with("/pkg/bytes", 0), unreadable},
      {"bytes as text", with("/pkg/bytes", "1234"), unreadable},
      {"bytes with a fraction", with("/pkg/bytes", 12.5), unreadable},
      {"a digest of 63 characters", with("/pkg/sha256", kDigest.substr(1)), unreadable},
      {"a digest of 65 characters", with("/pkg/sha256", kDigest + "0"), unreadable},
  };
  for (const auto& c : kCases) {
    // The rows share one assertion and one sentence, so only this trace tells which row failed.
    SCOPED_TRACE(c.why);
    // The read sits in a lambda so that it throws inside sentenceOf, not in the loop, where it
    // would end the test before the remaining rows.
    EXPECT_EQ(c.sentence, sentenceOf<UpdateError>([&] { ReleaseFeed::read(c.body); }));
  }
}

}  // namespace
}  // namespace vellacort::app
