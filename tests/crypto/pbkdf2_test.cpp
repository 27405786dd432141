#include <gtest/gtest.h>

#include <string>

#include "crypto/bytes.h"
#include "crypto/crypto.h"

namespace qv::crypto {
namespace {

using testing::Text;
using testing::ToHex;

std::string Derive(HashAlgorithm prf, std::string_view password, std::string_view salt, uint32_t iterations,
                   size_t length) {
  auto key = Pbkdf2(prf, Text(password), Text(salt), iterations, length);
  if (!key) return "error: " + key.error().Message();
  return ToHex(key->bytes());
}

// RFC 6070 (all but the 16777216-round case, which takes minutes), with
// outputs shorter than, equal to and longer than one SHA-1 block; the last
// case has NUL bytes inside password and salt.
TEST(Pbkdf2Test, GivesTheRfc6070Sha1Values) {
  struct Case {
    std::string password, salt;
    uint32_t iterations;
    size_t length;
    const char* key;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"pass\0word"s, "sa\0lt"s, 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.iterations << " rounds, " << c.length << " bytes");
    EXPECT_EQ(Derive(HashAlgorithm::kSha1, c.password, c.salt, c.iterations, c.length), c.key);
  }
}

// PBKDF2-HMAC-SHA256 from RFC 7914 section 11 (64 bytes: two blocks), and
// the widely published 4096-round value.
TEST(Pbkdf2Test, GivesKnownSha256Values) {
  EXPECT_EQ(Derive(HashAlgorithm::kSha256, "passwd", "salt", 1, 64),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(Derive(HashAlgorithm::kSha256, "Password", "NaCl", 80000, 64),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
  EXPECT_EQ(Derive(HashAlgorithm::kSha256, "password", "salt", 4096, 32),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

// A shorter request is the prefix of a longer one, across block boundaries
// (WinZip AES-256 asks for 66 bytes: four SHA-1 blocks, the last cut).
TEST(Pbkdf2Test, ShorterOutputIsAPrefix) {
  for (HashAlgorithm prf : {HashAlgorithm::kSha1, HashAlgorithm::kSha256}) {
    const std::string full = Derive(prf, "geheim", "0123456789abcdef", 1000, 66);
    ASSERT_EQ(full.size(), 132u) << full;
    for (size_t n : {1u, 19u, 20u, 21u, 32u, 33u, 65u}) {
      SCOPED_TRACE(n);
      EXPECT_EQ(Derive(prf, "geheim", "0123456789abcdef", 1000, n), full.substr(0, 2 * n));
    }
  }
}

// An empty password is a valid input (an empty HMAC key), not a failure.
TEST(Pbkdf2Test, AcceptsAnEmptyPassword) {
  EXPECT_EQ(Derive(HashAlgorithm::kSha1, "", "salt", 1, 20), "a33dddc30478185515311f8752895d36ea4363a2");
  EXPECT_EQ(Derive(HashAlgorithm::kSha256, "", "salt", 2, 32),
            "62384466264daadc4144018c6bd864648272b34da8980d31521ffcce92ae003b");
}

TEST(Pbkdf2Test, RefusesCountsOutOfRange) {
  struct Case {
    const char* why;
    HashAlgorithm prf;
    uint32_t iterations;
  };
  const Case cases[] = {
      {"no rounds", HashAlgorithm::kSha1, 0},
      {"more rounds than the libraries take", HashAlgorithm::kSha1, kMaxPbkdf2Iterations + 1},
      {"unknown hash", static_cast<HashAlgorithm>(9), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto key = Pbkdf2(c.prf, Text("pw"), Text("salt"), c.iterations, 16);
    ASSERT_FALSE(key);
    EXPECT_TRUE(Is(key.error(), ErrBadArgument)) << key.error().Message();
  }
}

TEST(Pbkdf2Test, ZeroLengthGivesAnEmptySecret) {
  auto key = Pbkdf2(HashAlgorithm::kSha1, Text("pw"), Text("salt"), 1, 0);
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_TRUE(key->empty());
}

}  // namespace
}  // namespace qv::crypto
