#include "base/secret.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(SecretTest, CopiesAreIndependentAndClearEmpties) {
  Secret a("pässword");
  Secret b = a;
  a.Clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.view(), "pässword");
  Secret c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  EXPECT_EQ(c.view(), "pässword");
  c = Secret("x");
  EXPECT_EQ(c.view(), "x");
}

// Options copied for every archive of a run must not multiply the password.
TEST(SecretTest, CopiesShareOneBuffer) {
  const Secret a("pässword");
  Secret b = a;
  Secret c;
  c = b;
  EXPECT_EQ(b.bytes().data(), a.bytes().data());
  EXPECT_EQ(c.bytes().data(), a.bytes().data());
  EXPECT_TRUE(Secret("").empty());
  EXPECT_EQ(Secret("").view(), "");
}

TEST(SecretTest, WipeZeroesMemory) {
  char buf[8] = {'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
  SecureWipe(buf, sizeof buf);
  for (char ch : buf) EXPECT_EQ(ch, 0);
}

}  // namespace
}  // namespace qv
