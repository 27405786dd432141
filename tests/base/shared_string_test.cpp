/*
 * Checks SharedString, a handle the size of one pointer whose copies share one text, and
 * SharedStringPool, which hands out one shared node for each distinct text. The tests start with
 * empty, copy, move and clear behaviour, then string-like reads and formatting, then copies made
 * on several threads at once, then pooling. Equal data() pointers are how the tests show that two
 * handles share storage. Pool results must stay readable after later Get calls and after the pool
 * itself is destroyed.
 */
#include "base/shared_string.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"

namespace qv {
namespace {

TEST(SharedString, EmptyHoldsNothingAndEveryCopyShares) {
  // The static_assert makes the build fail, rather than a test, if the handle ever grows beyond
  // one pointer.
  static_assert(sizeof(SharedString) == sizeof(void*));
  SharedString none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.str(), "");
  // Comparing data() pointers, not contents, shows that all empty handles point at one common
  // empty text instead of each owning its own.
  EXPECT_EQ(none.data(), SharedString().data()) << "every empty one reads the same empty text";
  EXPECT_TRUE(SharedString(std::string()).empty()) << "an empty text allocates nothing";

  SharedString a = std::string("comment");
  const SharedString b = a;
  EXPECT_EQ(a.data(), b.data()) << "a copy shares the text";
  a = "other";
  EXPECT_EQ(b, "comment") << "assigning to one copy leaves the others";
  SharedString moved = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT: a moved-from one is empty
  EXPECT_EQ(moved, "other");
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

TEST(SharedString, ReadsAsAString) {
  const SharedString s = std::string_view("하드 링크 → a/b");
  // The multibyte text means size() and the offsets below count bytes, not characters.
  const std::string& ref = s;
  EXPECT_EQ(ref, "하드 링크 → a/b");
  EXPECT_EQ(s, std::string("하드 링크 → a/b"));
  EXPECT_EQ(s, std::string_view("하드 링크 → a/b"));
  EXPECT_EQ(s, SharedString("하드 링크 → a/b"));
  EXPECT_FALSE(s == "하드 링크");
  EXPECT_EQ(s.size(), std::string("하드 링크 → a/b").size());
  EXPECT_TRUE(s.starts_with("하드") && s.ends_with("a/b"));
  // rfind returns a byte offset, so the last three bytes "a/b" are found at size() - 3.
  EXPECT_EQ(s.rfind("a/b"), s.size() - 3);
  EXPECT_EQ(s.substr(s.size() - 3), "a/b");
  EXPECT_EQ("-> " + SharedString("t"), "-> t");
  EXPECT_EQ(SharedString("t") + std::string("/u"), "t/u");
  // %q quotes the text and an empty handle prints as nothing, so t and the empty handle give "t"
  // followed by a single space.
  EXPECT_EQ(Sprintf("%q %s", SharedString("t"), SharedString()), "\"t\" ");
  std::ostringstream out;
  out << SharedString("printed");
  EXPECT_EQ(out.str(), "printed");
}

TEST(SharedString, CopiesOnManyThreads) {
  // Four threads each copy the same 100-byte text twice per pass for 10000 passes. A worker calls
  // std::abort instead of an EXPECT so that a bad read stops the run at once.
  const SharedString shared = std::string(100, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 10000; ++i) {
        SharedString copy = shared;
        SharedString other = copy;
        if (other.size() != 100) std::abort();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // After every thread has joined, the original still holds its 100 bytes.
  EXPECT_EQ(shared, std::string(100, 'x'));
}

TEST(SharedStringPool, EachTextIsHeldOnce) {
  SharedStringPool pool;
  const SharedString a = pool.Get("deflate");
  const SharedString b = pool.Get("store");
  EXPECT_EQ(a, "deflate");
  EXPECT_EQ(b, "store");
  // Looking up a std::string with the same text returns the node handed out earlier, not a new
  // one.
  EXPECT_EQ(pool.Get(std::string("deflate")).data(), a.data()) << "the same text is the same node";
  EXPECT_EQ(pool.Get("store").data(), b.data());
  EXPECT_NE(a.data(), b.data());
  EXPECT_TRUE(pool.Get("").empty()) << "the empty text holds nothing";
  EXPECT_TRUE(pool.Get(std::string_view()).empty());

  // Texts that alternate or never repeat (a hostile archive's labels) each
  // get one node, and earlier ones stay valid while the table grows.
  const SharedString& first = pool.Get("method-0");
  std::vector<SharedString> held;
  // 5000 lookups over 2500 labels: the first 2500 create nodes and the next 2500 repeat them in
  // order. So held[i] and held[i + 2500] share a node; for example, i = 2499 gives method-2499
  // twice.
  for (int i = 0; i < 5000; ++i) held.push_back(pool.Get(Sprintf("method-%d", i % 2500)));
  EXPECT_EQ(first, "method-0");
  EXPECT_EQ(held[0].data(), first.data());
  EXPECT_EQ(held[2500].data(), held[0].data());
  EXPECT_EQ(held[4999], "method-2499");
  EXPECT_EQ(held[4999].data(), held[2499].data());

  // The pool's copies outlive it.
  SharedString kept;
  {
    // brief is destroyed at the closing brace, yet kept still reads "zstd": a node lives as long
    // as its handles, not as long as its pool.
    SharedStringPool brief;
    kept = brief.Get("zstd");
  }
  EXPECT_EQ(kept, "zstd");
}

}  // namespace
}  // namespace qv
