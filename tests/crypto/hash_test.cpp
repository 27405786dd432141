/*
 * Tests Hash and Hmac against published SHA-1 and SHA-256 vectors and checks their object
 * lifecycle. An object is made by New, fed by any number of Update calls, and ended by one Final.
 * Update returns an Error that is false on success, while New, Final, Clone and the one-call Of
 * return a Result. After Final, or after being moved from, an object refuses further calls with
 * ErrBadArgument. Digests are compared as hex through HexOf, which turns an error into text so a
 * failed call shows its message in the mismatch.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/bytes.h"
#include "crypto/crypto.h"

namespace qv::crypto {
namespace {

using testing::Counting;
using testing::Hex;
using testing::Repeat;
using testing::Text;
using testing::ToHex;

std::string HexOf(const Result<Digest>& d) {
  if (!d) return "error: " + d.error().Message();
  return ToHex(d->bytes());
}

// 56 bytes, or 448 bits. With the padding byte and 8-byte length, 56 + 1 + 8 = 65 exceeds one
// 64-byte block, so the padding spills into a second block.
const char k448Bits[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// FIPS 180 examples (and the empty message), one call and a byte at a time.
TEST(HashTest, GivesTheFips180Digests) {
  struct Case {
    HashAlgorithm alg;
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {HashAlgorithm::kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {HashAlgorithm::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashAlgorithm::kSha1, k448Bits, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {HashAlgorithm::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {HashAlgorithm::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashAlgorithm::kSha256, k448Bits, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto msg = Text(c.message);
    // Of is the one-call path. The loop below feeds the same message one byte per Update, and for
    // the empty message it makes no Update call at all.
    auto once = Hash::Of(c.alg, msg);
    EXPECT_EQ(HexOf(once), c.digest);
    if (once) {
      EXPECT_EQ(once->size(), DigestSize(c.alg));
    }

    auto h = Hash::New(c.alg);
    ASSERT_TRUE(h) << h.error().Message();
    EXPECT_EQ(h->algorithm(), c.alg);
    for (size_t i = 0; i < msg.size(); ++i) ASSERT_FALSE(h->Update(std::span(msg).subspan(i, 1)));
    EXPECT_EQ(HexOf(h->Final()), c.digest);
  }
}

// A million 'a' in pieces of uneven sizes, so that pieces end before, on and
// after the 64-byte block boundary of both hashes.
TEST(HashTest, MillionAFedInUnevenPieces) {
  struct Case {
    HashAlgorithm alg;
    const char* digest;
  };
  const Case cases[] = {
      {HashAlgorithm::kSha1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {HashAlgorithm::kSha256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  const auto a = Repeat('a', 4096);
  // The piece sizes repeat in this order and add up to 5419 per round, so piece ends fall at
  // ever-shifting offsets within a block. The largest piece fits within the 4096 bytes of a.
  const size_t pieces[] = {1, 63, 64, 65, 127, 1000, 4096, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    auto h = Hash::New(c.alg);
    ASSERT_TRUE(h) << h.error().Message();
    size_t fed = 0;
    for (size_t i = 0; fed < 1000000; ++i) {
      // std::min cuts the final piece so that exactly 1000000 bytes go in.
      const size_t n = std::min(pieces[i % std::size(pieces)], 1000000 - fed);
      ASSERT_FALSE(h->Update(std::span(a).first(n)));
      fed += n;
    }
    EXPECT_EQ(HexOf(h->Final()), c.digest);
  }
}

// Final ends the object; so does moving it away. Both are reported, never a
// digest of nothing.
TEST(HashTest, FinishedAndMovedFromObjectsRefuseWork) {
  auto h = Hash::New(HashAlgorithm::kSha256);
  ASSERT_TRUE(h);
  ASSERT_FALSE(h->Update(Text("abc")));
  ASSERT_TRUE(h->Final());
  // Update after a successful Final is refused, and so is a second Final.
  EXPECT_TRUE(Is(h->Update(Text("abc")), ErrBadArgument));
  auto again = h->Final();
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrBadArgument));

  auto m = Hmac::New(HashAlgorithm::kSha1, Text("key"));
  ASSERT_TRUE(m);
  // Moving the Hmac out of the Result leaves m holding a moved-from object that refuses both
  // calls. taken carries the keyed state and works until its own Final.
  Hmac taken = std::move(*m);
  EXPECT_TRUE(Is(m->Update(Text("x")), ErrBadArgument));  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(m->Final());
  EXPECT_FALSE(taken.Update(Text("x")));
  EXPECT_TRUE(taken.Final());
  EXPECT_TRUE(Is(taken.Update(Text("x")), ErrBadArgument));
}

// A copy taken mid-stream finishes with the digest of what was fed so far,
// and neither object disturbs the other afterwards.
TEST(HashTest, CloneForksTheRunningState) {
  for (HashAlgorithm alg : {HashAlgorithm::kSha1, HashAlgorithm::kSha256}) {
    SCOPED_TRACE(static_cast<int>(alg));
    auto h = Hash::New(alg);
    ASSERT_TRUE(h);
    // These are the first 32 of k448Bits' 56 bytes. h then gets the other 24 and must match the
    // one-call hash of k448Bits, while the copy gets an unrelated tail.
    ASSERT_FALSE(h->Update(Text("abcdbcdecdefdefgefghfghighijhijk")));
    auto copy = h->Clone();
    ASSERT_TRUE(copy) << copy.error().Message();
    ASSERT_FALSE(copy->Update(Text("unrelated tail")));
    ASSERT_FALSE(h->Update(Text("ijkljklmklmnlmnomnopnopq")));
    EXPECT_EQ(HexOf(h->Final()), HexOf(Hash::Of(alg, Text(k448Bits))));
    EXPECT_EQ(HexOf(copy->Final()), HexOf(Hash::Of(alg, Text("abcdbcdecdefdefgefghfghighijhijkunrelated tail"))));
  }
  // A clone taken before anything was fed is the empty message's hash.
  auto fresh = Hash::New(HashAlgorithm::kSha1);
  ASSERT_TRUE(fresh);
  auto early = fresh->Clone();
  ASSERT_TRUE(early);
  // The SHA-1 of the empty message, the same value as the first FIPS case above.
  EXPECT_EQ(HexOf(early->Final()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // A spent object has nothing to copy.
  ASSERT_TRUE(fresh->Final());
  auto late = fresh->Clone();
  // Cloning after Final is refused rather than copying a finished state.
  ASSERT_FALSE(late);
  EXPECT_TRUE(Is(late.error(), ErrBadArgument));
}

TEST(HashTest, RefusesAnUnknownAlgorithm) {
  // The test treats 7 as naming no algorithm; both New functions must report ErrBadArgument for it
  // rather than choose one.
  const auto bad = static_cast<HashAlgorithm>(7);
  auto h = Hash::New(bad);
  ASSERT_FALSE(h);
  EXPECT_TRUE(Is(h.error(), ErrBadArgument));
  auto m = Hmac::New(bad, Text("k"));
  ASSERT_FALSE(m);
  EXPECT_TRUE(Is(m.error(), ErrBadArgument));
}

// Key and data are owned vectors so that one table can mix text inputs with repeated and counting
// bytes from bytes.h.
struct MacCase {
  const char* name;
  std::vector<std::byte> key;
  std::vector<std::byte> data;
  const char* mac;
};

// RFC 2202 section 3, all seven cases. Case 5's full value is checked; the
// RFC also lists its 96-bit truncation, which is just the prefix.
TEST(HmacTest, GivesTheRfc2202Sha1Values) {
  // Cases 6 and 7 use an 80-byte key, longer than SHA-1's 64-byte block, so the HMAC hashes the
  // key first.
  const MacCase cases[] = {
      {"1", Repeat(0x0b, 20), Text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"2", Text("Jefe"), Text("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"3", Repeat(0xaa, 20), Repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"4", Counting(0x01, 25), Repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"5", Repeat(0x0c, 20), Text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {"6 (key longer than a block)", Repeat(0xaa, 80),
       Text("Test Using Larger Than Block-Size Key - Hash Key First"), "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"7 (key and data longer than a block)", Repeat(0xaa, 80),
       Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const MacCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexOf(Hmac::Of(HashAlgorithm::kSha1, c.key, c.data)), c.mac);
  }
}

// RFC 4231 section 4; case 5 is specified truncated to 128 bits.
TEST(HmacTest, GivesTheRfc4231Sha256Values) {
  const MacCase cases[] = {
      {"1", Repeat(0x0b, 20), Text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", Text("Jefe"), Text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", Repeat(0xaa, 20), Repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", Counting(0x01, 25), Repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5 (first 128 bits)", Repeat(0x0c, 20), Text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"6 (key longer than a block)", Repeat(0xaa, 131),
       Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7 (key and data longer than a block)", Repeat(0xaa, 131),
       Text("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
            "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const MacCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = c.mac;
    // Only as many hex digits as the expected value has are compared. Case 5's 32 digits check the
    // first 16 bytes; the other cases' 64 digits check the whole digest.
    EXPECT_EQ(HexOf(Hmac::Of(HashAlgorithm::kSha256, c.key, c.data)).substr(0, want.size()), want);
  }
}

// The ZIP reader feeds the MAC as ciphertext streams in; any split of the
// data gives the one-call value.
TEST(HmacTest, PiecesGiveTheOneCallValue) {
  // A 131-byte key, longer than either hash's 64-byte block, and 251 bytes of data, which no piece
  // size divides. The last piece is therefore short: with pieces of 200, for example, the split is
  // 200 and 51.
  const auto key = Repeat(0xaa, 131);
  const auto data = Counting(0, 251);
  for (HashAlgorithm alg : {HashAlgorithm::kSha1, HashAlgorithm::kSha256}) {
    const std::string whole = HexOf(Hmac::Of(alg, key, data));
    for (size_t piece : {1u, 7u, 64u, 65u, 200u}) {
      SCOPED_TRACE(piece);
      auto m = Hmac::New(alg, key);
      ASSERT_TRUE(m) << m.error().Message();
      EXPECT_EQ(m->algorithm(), alg);
      for (size_t off = 0; off < data.size(); off += piece) {
        // std::min trims the last piece to what is left of data.
        ASSERT_FALSE(m->Update(std::span(data).subspan(off, std::min(piece, data.size() - off))));
      }
      EXPECT_EQ(HexOf(m->Final()), whole);
    }
  }
}

// An empty key is a valid HMAC key (a zero-filled block), not "no key".
TEST(HmacTest, AcceptsAnEmptyKeyAndEmptyData) {
  // Empty key and empty data together, one call each, for both algorithms.
  EXPECT_EQ(HexOf(Hmac::Of(HashAlgorithm::kSha1, {}, {})), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
  EXPECT_EQ(HexOf(Hmac::Of(HashAlgorithm::kSha256, {}, {})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(DigestTest, CopiesKeepTheirBytes) {
  const auto bytes = Counting(1, 20);
  Digest a(bytes);
  Digest b = a;
  // Reassigning a to an empty Digest leaves b with the 20 bytes 01 to 14 it was copied with.
  a = Digest();
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(ToHex(b.bytes()), ToHex(bytes));
}

}  // namespace
}  // namespace qv::crypto
