#include "base/random.h"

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
  EXPECT_EQ(RandomToken(1).size(), 2u);
  EXPECT_EQ(RandomToken(0), "");
}

TEST(RandomTest, FillsTheWholeBuffer) {
  std::vector<std::byte> a(4096), b(4096);
  ASSERT_FALSE(RandomBytes(a));
  ASSERT_FALSE(RandomBytes(b));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qv
