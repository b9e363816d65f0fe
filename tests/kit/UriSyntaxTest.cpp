/*
 * Runs UriSyntax over tables of short texts. split gives the components of a reference exactly as
 * written, or nothing when the text breaks the grammar; isSpelled holds a text against one
 * character class plus percent escapes; isScheme judges a scheme by itself. The table rows run
 * under a trace that names the row, so a failure points at its text. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "kit/UriSyntax.hpp"

namespace vellacort::kit {
namespace {

using std::nullopt;
using Part = std::optional<std::string_view>;

TEST(UriSyntaxTest, SplitsAReferenceIntoItsComponentsAsWritten) {
  const struct {
    const char* text;
    // Empty stands for no scheme. That is unambiguous, because a reference that starts with a
    // colon is refused.
    std::string_view scheme;
    Part userinfo;
    bool hasAuthority;
    std::string_view host;
    Part port;
    std::string_view path;
    Part query;
    // The first # starts the fragment and later marks belong to it: "h#a?b#c" has no query and the
    // fragment "a?b#c".
    Part fragment;
  } kCases[] = {
      {"https://example.com/a?b#c", "https", nullopt, true, "example.com", nullopt, "/a", "b", "c"},
      {"HTTPS://Ex%41mple.COM", "HTTPS", nullopt, true, "Ex%41mple.COM", nullopt, "", nullopt, nullopt},
      {"https://u:p@h:8080/p", "https", "u:p", true, "h", "8080", "/p", nullopt, nullopt},
      {"https://a@b@h/", "https", "a@b", true, "h", nullopt, "/", nullopt, nullopt},
      {"https://@h/", "https", "", true, "h", nullopt, "/", nullopt, nullopt},
      {"https://h:/", "https", nullopt, true, "h", "", "/", nullopt, nullopt},
      {"https://h:000443", "https", nullopt, true, "h", "000443", "", nullopt, nullopt},
      {"https://[::1]:443/x", "https", nullopt, true, "[::1]", "443", "/x", nullopt, nullopt},
      {"https://[v7.a:b]", "https", nullopt, true, "[v7.a:b]", nullopt, "", nullopt, nullopt},
      {"https:///path", "https", nullopt, true, "", nullopt, "/path", nullopt, nullopt},
      {"https:example.com", "https", nullopt, false, "", nullopt, "example.com", nullopt, nullopt},
      {"//h/p", "", nullopt, true, "h", nullopt, "/p", nullopt, nullopt},
      {"/a/b:c", "", nullopt, false, "", nullopt, "/a/b:c", nullopt, nullopt},
      {"a/b:c", "", nullopt, false, "", nullopt, "a/b:c", nullopt, nullopt},
      {"?q", "", nullopt, false, "", nullopt, "", "q", nullopt},
      {"h?#", "", nullopt, false, "", nullopt, "h", "", ""},
      {"h#a?b#c", "", nullopt, false, "", nullopt, "h", nullopt, "a?b#c"},
      {"", "", nullopt, false, "", nullopt, "", nullopt, nullopt},
      // The path, query and fragment are not judged here.
      {"https://h/a b?%zz#\x01", "https", nullopt, true, "h", nullopt, "/a b", "%zz", "\x01"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto parts = UriSyntax::split(c.text);
    // Asserted, since the lines below dereference parts; a refused row therefore ends the test and
    // the rows after it do not run.
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(c.scheme, parts->scheme);
    EXPECT_EQ(c.userinfo, parts->userinfo);
    EXPECT_EQ(c.hasAuthority, parts->hasAuthority);
    EXPECT_EQ(c.host, parts->host);
    EXPECT_EQ(c.port, parts->port);
    EXPECT_EQ(c.path, parts->path);
    EXPECT_EQ(c.query, parts->query);
    EXPECT_EQ(c.fragment, parts->fragment);
  }
}

TEST(UriSyntaxTest, RefusesWhatTheGrammarRulesOut) {
  const struct {
    const char* why;
    // The host with bytes outside ASCII is written as two adjacent literals: a hex escape swallows
    // every hex digit after it, so the "c" that follows would otherwise join \xA4.
    const char* text;
  } kCases[] = {
      {"a scheme that starts with a digit", "1http://h/"},
      {"a scheme with an underscore", "ht_tp://h/"},
      {"a colon first", ":h"},
      {"a space in the host", "https://exa mple.com/"},
      {"a byte outside ASCII in the host",
       "https://b\xC3\xA4"
       "cker.example/"},
      {"a broken escape in the host", "https://h%4/"},
      {"a letter in the port", "https://h:44x/"},
      {"a second colon after the host", "https://h:443:443/"},
      {"an IP literal left open", "https://[::1/"},
      {"an empty IP literal", "https://[]/"},
      {"a stray character in an IP literal", "https://[::1%eth0]/"},
      {"something after an IP literal", "https://[::1]x/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(UriSyntax::split(c.text).has_value());
  }
}

// A percent sign counts only with two hex digits of either case after it: "%41%7e%7E" passes,
// while "%4", "a%" and "%zz" fail. The empty text passes for want of a wrong character.
TEST(UriSyntaxTest, SpellingTakesTheClassAndWholeEscapesOnly) {
  const struct {
    const char* text;
    bool (*allowed)(char);
    bool spelled;
  } kCases[] = {
      {"", UriSyntax::isPathChar, true},        {"/a/b;c=d:e@f", UriSyntax::isPathChar, true},
      {"/a?b", UriSyntax::isPathChar, false},   {"a=b&c=/d?e", UriSyntax::isQueryChar, true},
      {"a#b", UriSyntax::isQueryChar, false},   {"%41%7e%7E", UriSyntax::isQueryChar, true},
      {"%4", UriSyntax::isQueryChar, false},    {"a%", UriSyntax::isQueryChar, false},
      {"%zz", UriSyntax::isQueryChar, false},   {"a b", UriSyntax::isQueryChar, false},
      {"[x]", UriSyntax::isQueryChar, false},   {"h.example-1_~!$&'()*+,;=", UriSyntax::isRegNameChar, true},
      {"h:1", UriSyntax::isRegNameChar, false}, {"u@h", UriSyntax::isRegNameChar, false},
      {"a@b:c", UriSyntax::isPchar, true},      {"a/b", UriSyntax::isPchar, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.spelled, UriSyntax::isSpelled(c.text, c.allowed));
  }
}

// Digits and the marks + - . are accepted only after a first letter, so "a+b-c.9" passes and "9a"
// and "+a" do not.
TEST(UriSyntaxTest, SchemeIsALetterThenLettersDigitsAndThreeMarks) {
  EXPECT_TRUE(UriSyntax::isScheme("https"));
  EXPECT_TRUE(UriSyntax::isScheme("a+b-c.9"));
  EXPECT_FALSE(UriSyntax::isScheme(""));
  EXPECT_FALSE(UriSyntax::isScheme("9a"));
  EXPECT_FALSE(UriSyntax::isScheme("+a"));
  EXPECT_FALSE(UriSyntax::isScheme("a_b"));
}

}  // namespace
}  // namespace vellacort::kit
