// Encrypted members read from several threads at once: every reader gets
// its own cipher state, the key cache derives each key once, and the
// content comes out right.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "archive/format/rar/crypt_fixtures.h"
#include "archive/format/rar/rar_test_util.h"

namespace qv::archive::rar::testing {
namespace {

TEST(RarEncryptedThreads, ConcurrentReadersShareOneDerivation) {
  const std::string pw = "threads";
  R4Archive a;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    a.files.push_back(EncryptedRar4(std::string("f").append(n), std::string("content of member ").append(n), pw, 29));
  }
  // One salt for all: the members share one key.
  crypt::GlobalKeyCache().Clear();
  const uint64_t before = crypt::GlobalKeyCache().Derivations();
  ReadOptions o;
  o.Password = Secret(std::string_view(pw));
  Result<ReaderPtr> r = OpenBytes(BuildRar4(a), o);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_TRUE(r.value()->Format().ConcurrentOpen);
  const std::vector<Entry> es = ListOf(*r.value());
  ASSERT_EQ(es.size(), 12u);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < es.size(); ++i) {
        const Entry& e = es[(i + static_cast<size_t>(t) * 3) % es.size()];
        Result<std::string> got = ReadMember(*r.value(), e);
        if (got && got.value() == "content of member " + e.Path.substr(1)) ++good;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(good.load(), 48);
  EXPECT_EQ(crypt::GlobalKeyCache().Derivations() - before, 1u);
}

}  // namespace
}  // namespace qv::archive::rar::testing
