/*
 * Checks DerivedKeyCache, which hands back a stored key for a KeyRecipe or runs the given
 * derivation and keeps the key it returns. Each test counts derivation calls to tell a hit from a
 * miss. Recipes that differ in any one of their four fields stay apart. At capacity the least
 * recently used entry goes first, and a failed derivation is not stored. Concurrent requests for
 * one recipe derive it once.
 */
#include "archive/key_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace qv::archive {
namespace {

// A derivation that counts its calls and gives the recipe's text as the key.
struct countingDerive {
  // Atomic because the concurrency test runs derivations from eight threads at once.
  std::atomic<int> calls{0};
  std::function<Result<Secret>()> For(std::string key) {
    return [this, key]() -> Result<Secret> {
      ++calls;
      return Secret(key);
    };
  }
};

std::string KeyOf(DerivedKeyCache& c, const KeyRecipe& r, countingDerive& d) {
  // The key text joins password and salt, so a hit on the wrong recipe shows up as a wrong string.
  // A failed Get reads as "error".
  Result<Secret> k = c.Get(r, d.For(std::string(r.password) + "|" + std::string(r.salt)));
  return k ? std::string(k->view()) : "error";
}

TEST(DerivedKeyCache, EveryPartOfTheRecipeKeepsKeysApart) {
  DerivedKeyCache cache(10);
  countingDerive d;
  const KeyRecipe base{3, "pw", "salt", 5};
  const KeyRecipe others[] = {
      {4, "pw", "salt", 5}, {3, "pw2", "salt", 5}, {3, "pw", "salt2", 5}, {3, "pw", "salt", 6}};
  EXPECT_EQ(KeyOf(cache, base, d), "pw|salt");
  for (const KeyRecipe& r : others) KeyOf(cache, r, d);
  // Five distinct recipes give five derivations. The repeated lookup of base below must not add a
  // sixth.
  EXPECT_EQ(d.calls, 5);
  EXPECT_EQ(KeyOf(cache, base, d), "pw|salt");
  EXPECT_EQ(d.calls, 5) << "the first recipe was derived again";
  EXPECT_EQ(cache.Derivations(), 5u);
}

TEST(DerivedKeyCache, TheLeastRecentlyUsedGoesFirst) {
  DerivedKeyCache cache(2);
  countingDerive d;
  const KeyRecipe a{0, "a", "", 0}, b{0, "b", "", 0}, c{0, "c", "", 0};
  KeyOf(cache, a, d);
  KeyOf(cache, b, d);
  KeyOf(cache, a, d);  // a is now the most recent
  // Capacity 2 and order a, b, a leave b the oldest, so adding c evicts b. Then a hits (3 calls)
  // and b misses (4). Clear empties the cache, so b derives again (5).
  KeyOf(cache, c, d);  // b goes
  EXPECT_EQ(d.calls, 3);
  KeyOf(cache, a, d);
  EXPECT_EQ(d.calls, 3);
  KeyOf(cache, b, d);
  EXPECT_EQ(d.calls, 4);
  cache.Clear();
  KeyOf(cache, b, d);
  EXPECT_EQ(d.calls, 5);
}

TEST(DerivedKeyCache, AFailedDerivationIsNotRemembered) {
  DerivedKeyCache cache(4);
  int calls = 0;
  auto failing = [&]() -> Result<Secret> {
    ++calls;
    return NewError("too costly");
  };
  const KeyRecipe r{5, "pw", "s", 40};
  EXPECT_FALSE(cache.Get(r, failing));
  EXPECT_FALSE(cache.Get(r, failing));
  EXPECT_EQ(calls, 2);
  // Derivations counts only stored results, so it stays 0 although the failing function ran twice.
  EXPECT_EQ(cache.Derivations(), 0u);
}

TEST(DerivedKeyCache, ThreadsAskingForOneKeyDeriveItOnce) {
  DerivedKeyCache cache(4);
  countingDerive d;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (KeyOf(cache, {3, "pw", "salt", 1}, d) != "pw|salt") ++wrong;
    });
  }
  for (std::thread& t : threads) t.join();
  // One of the eight racing threads runs the derivation, and the others receive its key without
  // deriving.
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace qv::archive
