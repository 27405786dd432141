// 7z AES-256: the coder's properties, the key derivation against SHA-256
// computed here round by round, and the 10-key cache.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/errors.h"
#include "archive/format/sevenz/aes.h"
#include "crypto/crypto.h"

namespace qv::archive::sevenz {
namespace {

// Each case gives the raw property bytes and what parsing must yield. The first byte's low six
// bits are the power, so 0x13 and 0x53 both give 19 and 0x3F gives 63. A second byte is needed
// only when bit 6 or bit 7 is set.
TEST(AesProps, Layout) {
  // iv_head holds only the leading IV bytes the properties supply; the rest of the 16-byte IV must
  // come out zero.
  struct Case {
    std::string props;
    bool ok;
    int power;
    std::string salt;
    std::string iv_head;
  };
  const std::string iv16 = "0123456789abcdef";
  const Case cases[] = {
      {"\x13", true, 19, "", ""},
      {std::string("\x53\x0F", 2) + iv16, true, 19, "", iv16},       // bit 6: IV of 1 + 15
      {std::string("\xD3\x03", 2) + "s" + "ivii", true, 19, "s", "ivii"},  // bit 7 and bit 6
      {std::string("\x93\x10", 2) + "ab", true, 19, "ab", ""},       // salt of 1 + 1 from the high nibble
      {"\x3F", true, 63, "", ""},                                    // no hashing
      {"", false, 0, "", ""},
      {std::string("\x13\x00", 2), false, 0, "", ""},                              // a second byte without the flags (bits 6, 7)
      {std::string("\x53\x0F", 2) + "short", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    Result<AesProps> p = ParseAesProps(c.props);
    ASSERT_EQ(p.ok(), c.ok) << c.props.size();
    if (!c.ok) {
      // Every malformed layout, whether empty, with flags missing or with a salt or IV longer than
      // the bytes left, is reported as ErrCorrupt.
      EXPECT_TRUE(Is(p.error(), ErrCorrupt));
      continue;
    }
    EXPECT_EQ(p->power, c.power);
    EXPECT_EQ(p->salt, c.salt);
    EXPECT_EQ(std::memcmp(p->iv.data(), c.iv_head.data(), c.iv_head.size()), 0);
    for (size_t i = c.iv_head.size(); i < 16; ++i) EXPECT_EQ(p->iv[i], std::byte{0});
  }
  // A well-formed byte giving power 25 is refused as ErrNotSupported, not ErrCorrupt, so a costly
  // setting is told apart from damage.
  Result<AesProps> too_slow = ParseAesProps("\x19");
  ASSERT_FALSE(too_slow);
  EXPECT_TRUE(Is(too_slow.error(), ErrNotSupported));
}

// Each ASCII character becomes a little-endian UTF-16 code unit, with no terminator added.
std::string Utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// The expected key is SHA-256 over all rounds at once. Each round is the salt, the UTF-16 password
// and an 8-byte little-endian round counter. Power 12 gives 4096 rounds of 4 + 4 + 8 = 16 bytes,
// 65536 bytes in all.
TEST(AesKey, DerivationMatchesRoundByRoundHash) {
  for (int power : {0, 3, 12}) {
    SCOPED_TRACE(power);
    std::string all;
    for (uint64_t round = 0; round < (uint64_t{1} << power); ++round) {
      all += "salt" + Utf16("pw");
      for (int i = 0; i < 8; ++i) all += static_cast<char>(round >> (8 * i));
    }
    Result<crypto::Digest> want = crypto::Hash::Of(crypto::HashAlgorithm::kSha256, std::as_bytes(std::span(all)));
    ASSERT_TRUE(want);
    Result<AesKey> got = DeriveKey("pw", power, "salt");
    ASSERT_TRUE(got);
    EXPECT_EQ(std::memcmp(got->data(), want->bytes().data(), 32), 0);
  }
}

// With power 63 the key is the salt and the UTF-16 password copied in, zero-filled to 32 bytes.
// Here that is 2 + 4 = 6 bytes, then 26 zeros.
TEST(AesKey, Power63IsSaltThenPasswordUnhashed) {
  Result<AesKey> key = DeriveKey("pw", 63, "ab");
  ASSERT_TRUE(key);
  const std::string want = std::string("ab") + Utf16("pw") + std::string(32 - 6, '\0');
  EXPECT_EQ(std::memcmp(key->data(), want.data(), 32), 0);
}

// Derivations() counts real derivations. Eleven distinct passwords evict pw0, so pw10 and pw1 hit
// without deriving. pw0 is derived again, making 12, and a new salt or power forces two more,
// making 14.
TEST(KeyCache, ElevenKeysPushTheFirstOut) {
  KeyCache cache;
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(cache.Key("pw" + std::to_string(i), 1, "s"));
  EXPECT_EQ(cache.Derivations(), 11u);
  ASSERT_TRUE(cache.Key("pw10", 1, "s"));  // still held
  ASSERT_TRUE(cache.Key("pw1", 1, "s"));
  EXPECT_EQ(cache.Derivations(), 11u);
  ASSERT_TRUE(cache.Key("pw0", 1, "s"));  // dropped as the least recently used
  EXPECT_EQ(cache.Derivations(), 12u);
  // Salt and power are part of the key.
  ASSERT_TRUE(cache.Key("pw0", 1, "t"));
  ASSERT_TRUE(cache.Key("pw0", 2, "s"));
  EXPECT_EQ(cache.Derivations(), 14u);
}

}  // namespace
}  // namespace qv::archive::sevenz
