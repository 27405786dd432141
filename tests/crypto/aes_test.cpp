#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "crypto/bytes.h"
#include "crypto/crypto.h"

namespace qv::crypto {
namespace {

using testing::Counting;
using testing::Hex;
using testing::ToHex;

Aes MustAes(std::span<const std::byte> key) {
  auto aes = Aes::New(key);
  if (!aes) ADD_FAILURE() << aes.error().Message();
  return std::move(aes).value();
}

AesCbcDecrypter MustCbc(std::span<const std::byte> key, std::span<const std::byte> iv) {
  auto cbc = AesCbcDecrypter::New(key, iv);
  if (!cbc) ADD_FAILURE() << cbc.error().Message();
  return std::move(cbc).value();
}

// The example vectors of FIPS-197 appendix C: one block under each key size.
TEST(AesTest, EncryptsTheFips197Blocks) {
  struct Case {
    size_t key_size;
    const char* cipher;
  };
  const Case cases[] = {
      {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {32, "8ea2b7ca516745bfeafc49904b496089"},
  };
  const auto plain = Hex("00112233445566778899aabbccddeeff");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_size);
    Aes aes = MustAes(Counting(0x00, c.key_size));
    std::vector<std::byte> out(16);
    ASSERT_FALSE(aes.EncryptBlocks(plain, out));
    EXPECT_EQ(ToHex(out), c.cipher);
  }
}

// NIST SP 800-38A F.1: the same four plaintext blocks under ECB with each key
// size; the CBC vectors of F.2 share the keys and the plaintext.
const char kSp800Plain[] =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

struct Sp800Case {
  const char* name;
  const char* key;
  const char* ecb;
  const char* cbc;
};
const Sp800Case kSp800Cases[] = {
    {"AES128", "2b7e151628aed2a6abf7158809cf4f3c",
     "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4",
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {"AES192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "bd334f1d6e45f25ff712a214571fa5cc 974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e 9a4b41ba738d6c72fb16691603c18e0e",
     "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
    {"AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
};
const char kSp800Iv[] = "000102030405060708090a0b0c0d0e0f";

// Several blocks per call, one block per call and in place all give the
// published ECB output: a batch must not chain blocks or skip any.
TEST(AesTest, EncryptsSp800EcbBlocksInAnyBatching) {
  const auto plain = Hex(kSp800Plain);
  for (const Sp800Case& c : kSp800Cases) {
    SCOPED_TRACE(c.name);
    Aes aes = MustAes(Hex(c.key));

    std::vector<std::byte> batch(plain.size());
    ASSERT_FALSE(aes.EncryptBlocks(plain, batch));
    EXPECT_EQ(ToHex(batch), ToHex(Hex(c.ecb)));

    std::vector<std::byte> single(plain.size());
    for (size_t off = 0; off < plain.size(); off += 16) {
      ASSERT_FALSE(aes.EncryptBlocks(std::span(plain).subspan(off, 16), std::span(single).subspan(off, 16)));
    }
    EXPECT_EQ(single, batch);

    std::vector<std::byte> in_place = plain;
    ASSERT_FALSE(aes.EncryptBlocks(in_place, in_place));
    EXPECT_EQ(in_place, batch);
  }
}

// The ZIP counter mode hands over thousands of counter blocks at once; the
// library's wide (multi-block) path must agree with the one-block path.
TEST(AesTest, LargeBatchMatchesBlockByBlock) {
  for (size_t key_size : {16u, 24u, 32u}) {
    SCOPED_TRACE(key_size);
    Aes aes = MustAes(Counting(0x40, key_size));
    constexpr size_t kBlocks = 4099;  // not a multiple of any likely lane width
    std::vector<std::byte> counters(kBlocks * 16);
    for (size_t i = 0; i < kBlocks; ++i) {
      const uint64_t n = i + 1;
      for (int b = 0; b < 8; ++b) counters[i * 16 + b] = static_cast<std::byte>(n >> (8 * b));
    }
    std::vector<std::byte> batch(counters.size());
    ASSERT_FALSE(aes.EncryptBlocks(counters, batch));
    for (size_t i = 0; i < kBlocks; i += 97) {
      std::vector<std::byte> one(16);
      ASSERT_FALSE(aes.EncryptBlocks(std::span(counters).subspan(i * 16, 16), one));
      ASSERT_EQ(ToHex(one), ToHex(std::span(batch).subspan(i * 16, 16))) << "block " << i;
    }
    ASSERT_FALSE(aes.EncryptBlocks(counters, counters));
    EXPECT_EQ(counters, batch);
  }
}

// SP 800-38A F.2.2, F.2.4, F.2.6 (CBC-AES*.Decrypt), fed whole and in uneven
// runs of blocks, including empty calls: the chain carries across calls.
TEST(AesCbcTest, DecryptsSp800VectorsInAnyChunking) {
  const std::vector<std::vector<size_t>> chunkings = {
      {4}, {1, 1, 1, 1}, {1, 3}, {3, 1}, {2, 2}, {0, 1, 0, 2, 1, 0},
  };
  const auto plain = Hex(kSp800Plain);
  for (const Sp800Case& c : kSp800Cases) {
    const auto cipher = Hex(c.cbc);
    for (const auto& blocks : chunkings) {
      SCOPED_TRACE(::testing::Message() << c.name << " chunks of " << ::testing::PrintToString(blocks));
      AesCbcDecrypter cbc = MustCbc(Hex(c.key), Hex(kSp800Iv));
      std::vector<std::byte> out(cipher.size());
      size_t off = 0;
      for (size_t n : blocks) {
        ASSERT_FALSE(cbc.Decrypt(std::span(cipher).subspan(off, n * 16), std::span(out).subspan(off, n * 16)));
        off += n * 16;
      }
      ASSERT_EQ(off, cipher.size());
      EXPECT_EQ(ToHex(out), ToHex(plain));
    }
  }
}

TEST(AesCbcTest, DecryptsInPlace) {
  for (const Sp800Case& c : kSp800Cases) {
    SCOPED_TRACE(c.name);
    AesCbcDecrypter cbc = MustCbc(Hex(c.key), Hex(kSp800Iv));
    auto buf = Hex(c.cbc);
    ASSERT_FALSE(cbc.Decrypt(std::span(buf).first(32), std::span(buf).first(32)));
    ASSERT_FALSE(cbc.Decrypt(std::span(buf).subspan(32), std::span(buf).subspan(32)));
    EXPECT_EQ(ToHex(buf), ToHex(Hex(kSp800Plain)));
  }
}

TEST(AesTest, RefusesKeysOfOtherSizes) {
  const auto iv = Hex(kSp800Iv);
  for (size_t size : {0u, 1u, 8u, 15u, 17u, 20u, 23u, 25u, 31u, 33u, 48u, 64u}) {
    SCOPED_TRACE(size);
    const auto key = Counting(0xA0, size);
    auto aes = Aes::New(key);
    ASSERT_FALSE(aes);
    EXPECT_TRUE(Is(aes.error(), ErrKeySize)) << aes.error().Message();
    // The length is in the text, so the reader of a log sees what was wrong.
    EXPECT_NE(aes.error().Message().find(std::to_string(size)), std::string::npos) << aes.error().Message();
    auto cbc = AesCbcDecrypter::New(key, iv);
    ASSERT_FALSE(cbc);
    EXPECT_TRUE(Is(cbc.error(), ErrKeySize)) << cbc.error().Message();
  }
}

TEST(AesCbcTest, RefusesIvOfOtherSizes) {
  const auto key = Counting(0, 16);
  for (size_t size : {0u, 8u, 15u, 17u, 24u, 32u}) {
    SCOPED_TRACE(size);
    auto cbc = AesCbcDecrypter::New(key, Counting(0, size));
    ASSERT_FALSE(cbc);
    EXPECT_TRUE(Is(cbc.error(), ErrKeySize)) << cbc.error().Message();
  }
}

// Buffers the block functions cannot serve, for both objects. The output
// must stay untouched, and a refused CBC call must not move the chain.
TEST(AesTest, RefusesBuffersThatAreNotWholeMatchingBlocks) {
  const auto key = Hex(kSp800Cases[0].key);
  Aes aes = MustAes(key);
  AesCbcDecrypter cbc = MustCbc(key, Hex(kSp800Iv));
  std::vector<std::byte> buf(64, std::byte{0x5A});
  const std::vector<std::byte> before = buf;

  struct Case {
    const char* why;
    bool one_buffer;  // input and output are parts of the same buffer
    size_t in_off, in_len, out_off, out_len;
  };
  const Case cases[] = {
      {"not a whole block", false, 0, 15, 0, 15},
      {"one byte over a block", false, 0, 17, 0, 17},
      {"output shorter than input", false, 0, 32, 0, 16},
      {"output longer than input", false, 0, 16, 0, 32},
      {"output overlaps the input half-way", true, 0, 32, 16, 32},
      {"input overlaps the output's tail", true, 16, 32, 0, 32},
  };
  const std::vector<std::byte> src = buf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::span<const std::byte> in = std::span(c.one_buffer ? buf : src).subspan(c.in_off, c.in_len);
    std::span<std::byte> out = std::span(buf).subspan(c.out_off, c.out_len);
    Error e1 = aes.EncryptBlocks(in, out);
    EXPECT_TRUE(Is(e1, ErrBadArgument)) << e1.Message();
    Error e2 = cbc.Decrypt(in, out);
    EXPECT_TRUE(Is(e2, ErrBadArgument)) << e2.Message();
    EXPECT_EQ(buf, before);
  }

  // Empty is fine and changes nothing.
  EXPECT_FALSE(aes.EncryptBlocks({}, {}));
  EXPECT_FALSE(cbc.Decrypt({}, {}));

  // After all the refusals the chain still starts at the IV.
  const auto cipher = Hex(kSp800Cases[0].cbc);
  std::vector<std::byte> plain(cipher.size());
  ASSERT_FALSE(cbc.Decrypt(cipher, plain));
  EXPECT_EQ(ToHex(plain), ToHex(Hex(kSp800Plain)));
}

TEST(AesTest, MovedFromObjectsRefuseWork) {
  const auto key = Counting(0, 32);
  Aes aes = MustAes(key);
  Aes moved = std::move(aes);
  std::vector<std::byte> block(16);
  EXPECT_FALSE(moved.EncryptBlocks(block, block));
  EXPECT_TRUE(Is(aes.EncryptBlocks(block, block), ErrBadArgument));  // NOLINT(bugprone-use-after-move)

  AesCbcDecrypter cbc = MustCbc(key, Counting(0, 16));
  AesCbcDecrypter cbc2 = std::move(cbc);
  EXPECT_FALSE(cbc2.Decrypt(block, block));
  EXPECT_TRUE(Is(cbc.Decrypt(block, block), ErrBadArgument));  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace qv::crypto
