// RAR key material: the password cut, the check-value guard, the refused
// round counts, the key cache and the RAR 2.0 cipher.
#include <gtest/gtest.h>

#include <chrono>

#include "archive/format/rar/crypt/crypt.h"
#include "archive/format/rar/decoder/decoder.h"
#include "crypto/crypto.h"

namespace qv::archive::rar::crypt {
namespace {

std::string Hex(std::span<const std::byte> b) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (std::byte x : b) {
    out += kDigits[static_cast<unsigned>(x) >> 4];
    out += kDigits[static_cast<unsigned>(x) & 15];
  }
  return out;
}

std::vector<std::byte> Salt(size_t n, uint8_t seed) {
  std::vector<std::byte> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<std::byte>(seed * 37 + i * 11);
  return s;
}

// The writers keep at most 127 UTF-16 units; a pair is never split.
TEST(RarCrypt, PasswordsAreCutTo127Units) {
  const std::string long_ascii(200, 'p');
  EXPECT_EQ(PasswordUtf8(long_ascii), std::string(127, 'p'));
  EXPECT_EQ(PasswordUtf16Le(long_ascii).size(), 254u);
  // 126 units, then a pair that would end at unit 128: dropped whole.
  const std::string pair_at_end = std::string(126, 'q') + "😀";
  EXPECT_EQ(PasswordUtf8(pair_at_end), std::string(126, 'q'));
  EXPECT_EQ(PasswordUtf8("짧은 암호"), "짧은 암호");
  // Keys of the long password and of its first 127 units are the same.
  const auto salt = Salt(16, 1);
  Result<Rar5Keys> a = DeriveRar5(long_ascii, salt, 2);
  Result<Rar5Keys> b = DeriveRar5(std::string(127, 'p'), salt, 2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Hex(a->key), Hex(b->key));
}

TEST(RarCrypt, CheckValueIsTrustedOnlyWithItsChecksum) {
  const std::vector<std::byte> check = Salt(8, 3);
  Result<crypto::Digest> d = crypto::Hash::Of(crypto::HashAlgorithm::kSha256, check);
  ASSERT_TRUE(d);
  std::vector<std::byte> sum(d->bytes().begin(), d->bytes().begin() + 4);
  EXPECT_TRUE(CheckValueTrusted(check, sum));
  sum[3] ^= std::byte{1};
  EXPECT_FALSE(CheckValueTrusted(check, sum));
  EXPECT_FALSE(CheckValueTrusted(std::span(check).first(7), std::span(sum).first(4)));
}

// Counts above 2^24 are refused before any work is done.
TEST(RarCrypt, Rar5CountsAbove24AreRefusedAtOnce) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int n : {25, 40, 255}) {
    SCOPED_TRACE(n);
    Result<Rar5Keys> k = DeriveRar5("pw", Salt(16, 0), n);
    ASSERT_FALSE(k);
    EXPECT_TRUE(Is(k.error(), ErrUnsupportedMethod)) << k.error().Message();
    Result<Rar5Keys> cached = GlobalKeyCache().Rar5("pw", Salt(16, 0), n);
    ASSERT_FALSE(cached);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(RarCrypt, CacheDerivesOnceAndDropsTheLeastRecentlyUsed) {
  KeyCache cache;
  const auto salt = Salt(16, 9);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cache.Rar5("pw", salt, 1));
  EXPECT_EQ(cache.Derivations(), 1u);
  // Another password, salt or count is another key.
  ASSERT_TRUE(cache.Rar5("pw2", salt, 1));
  ASSERT_TRUE(cache.Rar5("pw", Salt(16, 10), 1));
  ASSERT_TRUE(cache.Rar5("pw", salt, 2));
  EXPECT_EQ(cache.Derivations(), 4u);
  // Ten more keys push the first out; the most recent stay.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(cache.Rar5(std::string("other").append(std::to_string(i)), salt, 1));
  const uint64_t before = cache.Derivations();
  ASSERT_TRUE(cache.Rar5("other9", salt, 1));
  EXPECT_EQ(cache.Derivations(), before);
  ASSERT_TRUE(cache.Rar5("pw", salt, 1));
  EXPECT_EQ(cache.Derivations(), before + 1);
  // A cached key is the derived one.
  Result<Rar5Keys> direct = DeriveRar5("pw", salt, 1);
  Result<Rar5Keys> cached = cache.Rar5("pw", salt, 1);
  ASSERT_TRUE(direct && cached);
  EXPECT_EQ(Hex(direct->key) + Hex(direct->hash_key) + Hex(direct->check),
            Hex(cached->key) + Hex(cached->hash_key) + Hex(cached->check));
  Result<Rar3Key> r3a = cache.Rar3("pw", Salt(8, 1));
  Result<Rar3Key> r3b = DeriveRar3("pw", Salt(8, 1));
  ASSERT_TRUE(r3a && r3b);
  EXPECT_EQ(Hex(r3a->key) + Hex(r3a->iv), Hex(r3b->key) + Hex(r3b->iv));
}

// The RAR 2.0 cipher undoes itself, and its key follows the data: the same
// block encrypted twice in a row comes out different.
TEST(RarCrypt, Rar20CipherRoundTripsAndChains) {
  std::vector<std::byte> plain(64);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::byte>(i % 16);
  std::vector<std::byte> data = plain;
  Rar20Cipher enc("password");
  enc.Encrypt(data);
  EXPECT_NE(Hex(data), Hex(plain));
  EXPECT_NE(Hex(std::span(data).first(16)), Hex(std::span(data).subspan(16, 16)));
  Rar20Cipher dec("password");
  dec.Decrypt(data);
  EXPECT_EQ(Hex(data), Hex(plain));
  Rar20Cipher other("passwore");
  std::vector<std::byte> again = plain;
  other.Encrypt(again);
  Rar20Cipher check("password");
  check.Decrypt(again);
  EXPECT_NE(Hex(again), Hex(plain));
}

}  // namespace
}  // namespace qv::archive::rar::crypt
