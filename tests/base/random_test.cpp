/*
 * Tests RandomToken, RandomBytes and EncodeBase64URL: a token is the URL-safe Base64 text of n
 * random bytes, written with - and _ and no padding.
 */
#include "base/random.h"

#include "base/base64.h"

#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

TEST(RandomTest, TokensAreUrlSafeAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string t = RandomToken(12);
    EXPECT_EQ(t.size(), 16u);  // 12 bytes are exactly 16 Base64 characters, no padding
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Unpadded length is ceil(4n/3), so 1 byte gives 2 characters and 0 gives an empty string.
  EXPECT_EQ(RandomToken(1).size(), 2u);
  EXPECT_EQ(RandomToken(0), "");
}

TEST(RandomTest, FillsTheWholeBuffer) {
  std::vector<std::byte> a(4096), b(4096);
  ASSERT_FALSE(RandomBytes(a));
  ASSERT_FALSE(RandomBytes(b));
  // RandomBytes returns an error that is false on success; two equal 4096-byte draws would mean
  // the source repeated.
  EXPECT_NE(a, b);
}

TEST(Base64Test, UrlSafeWithoutPadding) {
  struct Case {
    std::string in, want;
  } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xFB\xFF", "-_8"}};
  // 0xFB 0xFF splits into 111110, 111111 and 1111 padded to 111100, which are indices 62, 63 and
  // 60: -, _ and 8.
  for (const Case& c : cases) EXPECT_EQ(EncodeBase64URL(std::as_bytes(std::span(c.in))), c.want) << c.in;
}

}  // namespace
}  // namespace qv
