/*
 * Checks the ownership rules of SecureBytes twice over: type traits stop the build if it becomes
 * copyable or turns into a string, and the tests follow its pointer, size and contents at run
 * time. The tests read contents back through textOf. The last test runs constantTimeEqual over one
 * table, as text and as byte views.
 */
#include "crypto/SecureBytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>

namespace vellacort::crypto {
namespace {

// A secret must not leak into a std::string, be copied by accident or be
// printed; all three would compile silently if the type allowed them.
static_assert(!std::is_convertible_v<SecureBytes, std::string>);
static_assert(!std::is_constructible_v<std::string, SecureBytes>);
static_assert(!std::is_copy_constructible_v<SecureBytes>);
static_assert(!std::is_copy_assignable_v<SecureBytes>);
// A container of a move-only type can keep its contents intact during growth only if the move
// cannot throw.
static_assert(std::is_nothrow_move_constructible_v<SecureBytes>);
static_assert(std::is_nothrow_move_assignable_v<SecureBytes>);

// The length is passed explicitly, so zero bytes inside the buffer survive into the string.
std::string textOf(const SecureBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(SecureBytesTest, HoldsWhatItWasGiven) {
  EXPECT_TRUE(SecureBytes().empty());
  EXPECT_EQ(nullptr, SecureBytes().data());
  SecureBytes zeros(5);
  EXPECT_EQ(std::string(5, '\0'), textOf(zeros));
  EXPECT_EQ("secret", textOf(SecureBytes::fromText("secret")));
  const std::uint8_t kBytes[] = {1, 2, 3};
  SecureBytes copied(kBytes);
  EXPECT_EQ(3u, copied.size());
  EXPECT_TRUE(std::equal(copied.view().begin(), copied.view().end(), std::begin(kBytes)));
  EXPECT_TRUE(SecureBytes(std::span<const std::uint8_t>{}).empty());
}

TEST(SecureBytesTest, MovingLeavesNothingBehind) {
  SecureBytes source = SecureBytes::fromText("key material");
  // Taken before the move, so the test can tell a buffer that changed hands from one that was
  // copied, which would leave a second copy of the key.
  const std::uint8_t* storage = source.data();
  SecureBytes target(std::move(source));
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(nullptr, source.data());
  EXPECT_EQ(storage, target.data());
  EXPECT_EQ("key material", textOf(target));

  SecureBytes other = SecureBytes::fromText("old");
  other = std::move(target);
  EXPECT_TRUE(target.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ("key material", textOf(other));

  // The reference makes this a move onto itself. An assignment that released its own buffer before
  // taking the source's would lose the contents here.
  SecureBytes& alias = other;
  other = std::move(alias);
  EXPECT_EQ("key material", textOf(other));
}

TEST(SecureBytesTest, CopyIsIndependentAndWipeEmpties) {
  SecureBytes original = SecureBytes::fromText("abc");
  SecureBytes second = original.copy();
  EXPECT_NE(original.data(), second.data());
  // Writing through the copy shows that the two buffers do not overlap: "abc" stays and only the
  // second becomes "xbc".
  second.mutableView()[0] = 'x';
  EXPECT_EQ("abc", textOf(original));
  EXPECT_EQ("xbc", textOf(second));
  original.wipe();
  EXPECT_TRUE(original.empty());
  EXPECT_EQ(nullptr, original.data());
  original.wipe();  // twice is harmless
  EXPECT_TRUE(original.empty());
}

TEST(SecureBytesTest, ConstantTimeEqualComparesLengthThenEveryByte) {
  const struct {
    const char* why;
    std::string a;
    std::string b;
    bool equal;
  } kCases[] = {
      {"both empty", "", "", true},
      {"same", "0123456789abcdef", "0123456789abcdef", true},
      {"first byte differs", "x123", "0123", false},
      {"last byte differs", "0123", "012x", false},
      {"a prefix", "012", "0123", false},
      {"empty and not", "", "a", false},
      {"same bytes past a zero", std::string("a\0b", 3), std::string("a\0b", 3), true},
      {"differ past a zero byte", std::string("a\0b", 3), std::string("a\0c", 3), false},
      {"the same non-ASCII text", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Both orders are tried because the lengths differ in some rows: comparing just the three
    // bytes of "012" with "0123" would find no difference.
    EXPECT_EQ(c.equal, constantTimeEqual(c.a, c.b));
    EXPECT_EQ(c.equal, constantTimeEqual(c.b, c.a));
    EXPECT_EQ(c.equal, constantTimeEqual(bytesOf(c.a), bytesOf(c.b)));
    EXPECT_EQ(c.equal, constantTimeEqual(bytesOf(c.b), bytesOf(c.a)));
  }
}

}  // namespace
}  // namespace vellacort::crypto
