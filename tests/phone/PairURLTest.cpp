/*
 * Runs pairing links through PairURL::read, which gives back either a whole link or nothing.
 * Reading is lenient about how a link was pasted or written, and strict about what it must hold:
 * the scheme, the word pair, version 1, and the items d, h, p, t and f. One valid token is reused
 * through the cases, so that a refusal comes from the part a case names.
 */
#include "phone/PairURL.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::phone {
namespace {

// 32 hex digits in both letter cases. kGood is built from it at start-up, and such objects in one
// file are initialised in the order of their definition, so this one must stay first.
const std::string kToken = "0123456789abcdef0123456789ABCDEF";
const std::string kGood = "vellacort://pair?v=1&d=mac-1&h=192.168.1.20&p=8645&t=" + kToken + "&f=1a2b-3c4d-5e6f-7a8b";

TEST(PairURLTest, ReadsEveryPartOfAGoodLink) {
  const auto link = PairURL::read(kGood);
  ASSERT_TRUE(link);
  EXPECT_EQ((PairURL{"mac-1", "192.168.1.20", 8645, kToken, "1a2b-3c4d-5e6f-7a8b"}), *link);
  EXPECT_EQ("192.168.1.20:8645", link->address());
}

// White space at the ends is dropped, a repeated item keeps its last value, unknown items are
// passed over and escapes are undone, so h%3A reads as "h:". Ports are tried at both ends of their
// range, 1 and 65535.
TEST(PairURLTest, ReadsTheLinkInTheFormsAPersonPastes) {
  const struct {
    const char* why;
    std::string text;
    std::string daemonID;
    std::int64_t port;
    std::string host;
  } kCases[] = {
      {"a trailing line break", kGood + "\n", "mac-1", 8645, "192.168.1.20"},
      {"spaces around it", "  " + kGood + " \t", "mac-1", 8645, "192.168.1.20"},
      {"a port with a plus sign", "vellacort://pair?v=1&d=m&h=h&p=+8645&t=" + kToken + "&f=x", "m", 8645, "h"},
      {"no authority, the path pair", "vellacort:pair?v=1&d=m&h=h&p=1&t=" + kToken + "&f=x", "m", 1, "h"},
      {"d given twice keeps the second", "vellacort://pair?d=first&v=1&d=second&h=h&p=80&t=" + kToken + "&f=x",
       "second", 80, "h"},
      {"extra items are ignored", kGood + "&x=1&y", "mac-1", 8645, "192.168.1.20"},
      {"percent-encoding undone", "vellacort://pair?v=1&d=mac%2D1&h=h%3A&p=65535&t=" + kToken + "&f=x", "mac-1", 65535,
       "h:"},
      {"an empty host", "vellacort://pair?v=1&d=m&h=&p=9&t=" + kToken + "&f=x", "m", 9, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto link = PairURL::read(c.text);
    ASSERT_TRUE(link);
    EXPECT_EQ(c.daemonID, link->daemonID);
    EXPECT_EQ(c.port, link->port);
    EXPECT_EQ(c.host, link->host);
  }
  // An empty h is allowed, while a missing one is refused below; address() then still writes the
  // colon.
  const auto emptyHost = PairURL::read("vellacort://pair?v=1&d=m&h=&p=9&t=" + kToken + "&f=x");
  ASSERT_TRUE(emptyHost);
  EXPECT_EQ(":9", emptyHost->address());
}

TEST(PairURLTest, RefusesAnythingThatIsNotExactlyALink) {
  // Ends a case with a valid t and f, leaving only the named part wrong. The token cases bring
  // their own: 31 and 33 digits miss the length, and a g before 31 digits has the right length but
  // is no hex digit.
  const std::string tail = "&t=" + kToken + "&f=x";
  const struct {
    const char* why;
    std::string text;
  } kCases[] = {
      {"v is 2", "vellacort://pair?v=2&d=m&h=h&p=1" + tail},
      {"no v", "vellacort://pair?d=m&h=h&p=1" + tail},
      {"port 0", "vellacort://pair?v=1&d=m&h=h&p=0" + tail},
      {"port 65536", "vellacort://pair?v=1&d=m&h=h&p=65536" + tail},
      {"a port followed by a letter", "vellacort://pair?v=1&d=m&h=h&p=80a" + tail},
      {"a negative port", "vellacort://pair?v=1&d=m&h=h&p=-80" + tail},
      {"a huge port", "vellacort://pair?v=1&d=m&h=h&p=99999999999999999999999" + tail},
      {"no port", "vellacort://pair?v=1&d=m&h=h" + tail},
      {"a token of 31 digits", "vellacort://pair?v=1&d=m&h=h&p=1&t=" + kToken.substr(1) + "&f=x"},
      {"a token of 33 digits", "vellacort://pair?v=1&d=m&h=h&p=1&t=" + kToken + "0&f=x"},
      {"a token with a g", "vellacort://pair?v=1&d=m&h=h&p=1&t=g" + kToken.substr(1) + "&f=x"},
      {"an empty d", "vellacort://pair?v=1&d=&h=h&p=1" + tail},
      {"no h", "vellacort://pair?v=1&d=m&p=1" + tail},
      {"an empty f", "vellacort://pair?v=1&d=m&h=h&p=1&t=" + kToken + "&f="},
      {"another scheme", "https://pair?v=1&d=m&h=h&p=1" + tail},
      {"the scheme in capitals", "VELLACORT://pair?v=1&d=m&h=h&p=1" + tail},
      {"another host", "vellacort://join?v=1&d=m&h=h&p=1" + tail},
      {"no query", "vellacort://pair"},
      {"a space inside", "vellacort://pair?v=1&d=m m&h=h&p=1" + tail},
      {"a broken escape", "vellacort://pair?v=1&d=m%2&h=h&p=1" + tail},
      {"empty", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(PairURL::read(c.text));
  }
}

}  // namespace
}  // namespace vellacort::phone
