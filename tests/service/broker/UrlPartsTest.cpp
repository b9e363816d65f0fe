/*
 * Checks how URL text is cut into parts and put back together, and how a path is judged and broken
 * into segments. Splitting is purely structural: it keeps case, escapes and even spaces in a path
 * exactly as given, so that joining restores the text. The stricter questions are left to
 * pathProblem, which says whether a path and query may be sent, and to segments, which decodes a
 * path for comparison.
 */
#include <gtest/gtest.h>

#include "service/broker/UrlParts.hpp"

namespace vellacort::service {
namespace {

using std::nullopt;
using Problem = UrlParts::PathProblem;

TEST(UrlPartsTest, SplitsWithoutDecodingAndJoinsBack) {
  const struct {
    const char* text;
    UrlParts parts;
  } kCases[] = {
      {"HTTPS://Api.Example.com/A%20b/C?Q=1&r=%2F#",
       {"HTTPS", nullopt, true, "Api.Example.com", nullopt, "/A%20b/C", "Q=1&r=%2F", ""}},
      {"https://h", {"https", nullopt, true, "h", nullopt, "", nullopt, nullopt}},
      {"https://h?", {"https", nullopt, true, "h", nullopt, "", "", nullopt}},
      {"https://h:8443/x", {"https", nullopt, true, "h", "8443", "/x", nullopt, nullopt}},
      {"https://h:/x", {"https", nullopt, true, "h", "", "/x", nullopt, nullopt}},
      {"https://@h/", {"https", "", true, "h", nullopt, "/", nullopt, nullopt}},
      {"https://u:p@h/", {"https", "u:p", true, "h", nullopt, "/", nullopt, nullopt}},
      {"https://[::1]:443/", {"https", nullopt, true, "[::1]", "443", "/", nullopt, nullopt}},
      {"https:///x", {"https", nullopt, true, "", nullopt, "/x", nullopt, nullopt}},
      {"api.example.com/x", {"", nullopt, false, "", nullopt, "api.example.com/x", nullopt, nullopt}},
      {"https:x", {"https", nullopt, false, "", nullopt, "x", nullopt, nullopt}},
      {"https://h/a b\t?c d", {"https", nullopt, true, "h", nullopt, "/a b\t", "c d", nullopt}},
      {"https://h/p?q#f?g#h", {"https", nullopt, true, "h", nullopt, "/p", "q", "f?g#h"}},
      {"", {"", nullopt, false, "", nullopt, "", nullopt, nullopt}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto parts = UrlParts::split(c.text);
    // Ends the test before an empty result is dereferenced below.
    ASSERT_TRUE(parts);
    EXPECT_EQ(c.parts, *parts);
    EXPECT_EQ(c.text, parts->join());
  }
}

// Contrast with the split cases above: an empty port is accepted but 99999 exceeds 65535, and a
// space is kept in a path but refused in a host.
TEST(UrlPartsTest, RefusesWhatIsNotAUrl) {
  const char* kCases[] = {
      "1https://h/",         // a scheme starts with a letter
      "ht tp://h/",          // a space in the scheme
      ":/x",                 // an empty scheme
      "https://h:99999/",    // a port out of range
      "https://h:4a/",       // a port that is not a number
      "https://h:-1/",       //
      "https://a b/",        // a space in the host
      "https://h\xc3\xa9/",  // a host outside ASCII
      "https://h%zz/",       // a broken escape in the host
      "https://[::1/",       // an unclosed literal
      "https://[::1]x/",     // text after a literal
      "https://[]/",         // an empty literal
      "https://h\r\n.x/",    // control characters in the host
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(nullopt, UrlParts::split(text));
  }
}

// Dot segments are looked for after decoding and after dropping what follows a semicolon.
// "/allowed/%2e%2e%3bx/admin" decodes to a segment "..;x", which is cut to ".." and refused,
// whereas "a;.." is cut to "a" and passes. Encoded slashes and backslashes count as separators
// too. "..." is an ordinary name.
TEST(UrlPartsTest, JudgesWhatMayGoOnTheWire) {
  const struct {
    const char* pathAndQuery;
    Problem problem;
  } kCases[] = {
      {"/", Problem::none},
      {"/a%20b/c:d@e!$&'()*+,;=~_-.?x=/y?z", Problem::none},
      {"/a%2Eb/...//x", Problem::none},
      {"/a b", Problem::spaceOrControl},
      {"/a\tb", Problem::spaceOrControl},
      {"/a\x7f", Problem::spaceOrControl},
      {"/?a b", Problem::spaceOrControl},
      {"/a\xc3\xa9 b", Problem::spaceOrControl},  // the space is named first
      {"/caf\xc3\xa9", Problem::unusable},
      {"/?q=caf\xc3\xa9", Problem::unusable},
      {"/a\"b", Problem::unusable},
      {"/a{b}", Problem::unusable},
      {"/a%2", Problem::unusable},
      {"/a%zz", Problem::unusable},
      {"/allowed/../admin", Problem::unusable},
      {"/allowed/./x", Problem::unusable},
      {"/allowed/..", Problem::unusable},
      {"/allowed/%2e%2E/admin", Problem::unusable},
      {"/allowed/.%2e", Problem::unusable},
      {"/allowed/..;/admin", Problem::unusable},
      {"/allowed/..;x=1/admin", Problem::unusable},
      {"/allowed/%2e%2e%3bx/admin", Problem::unusable},
      {"/allowed/a;..", Problem::none},
      {"/allowed/..%2Fadmin", Problem::unusable},
      {"/allowed/x%5c..%5cadmin", Problem::unusable},
      {"/x?path=../admin", Problem::none},  // the query is not a path
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pathAndQuery);
    EXPECT_EQ(c.problem, UrlParts::pathProblem(c.pathAndQuery));
  }
}

// Decoding comes before splitting, so "/a/%62%2Fc" becomes "/a/b/c" and gives three segments.
// Backslashes separate as slashes do, empty segments vanish, letters are lowercased, and anything
// from a semicolon to the end of its segment is dropped. The query is cut off first, and a broken
// escape such as "%zz" stays as written.
TEST(UrlPartsTest, SegmentsAreThePathAsTheMostLenientServerRoutesIt) {
  using Segments = std::vector<std::string>;
  const struct {
    const char* path;
    Segments segments;
  } kCases[] = {
      {"/gmail/v1/users/me/messages/send", {"gmail", "v1", "users", "me", "messages", "send"}},
      {"//A//b/", {"a", "b"}},
      {"/a/%62%2Fc", {"a", "b", "c"}},
      {"/a%5Cb\\c", {"a", "b", "c"}},
      {"/users/ann%40example.com/x", {"users", "ann@example.com", "x"}},
      {"/send;v=1/x;y", {"send", "x"}},
      {"/a?b=/c/d", {"a"}},
      {"/%zz/%4", {"%zz", "%4"}},
      {"/", {}},
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.segments, UrlParts::segments(c.path));
  }
}

}  // namespace
}  // namespace vellacort::service
