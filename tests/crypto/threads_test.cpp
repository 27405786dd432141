/*
 * Starts eight threads that wait at a spin barrier until all have started, then each runs twenty
 * rounds creating hash, HMAC, AES, AES-CBC and PBKDF2 objects and comparing their output with
 * fixed expected values. Any mismatch, or any object that fails to be created, increments a shared
 * atomic counter, which is checked only after every thread has been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/crypto.h"

namespace qv::crypto {
namespace {

using testing::Counting;
using testing::Hex;
using testing::Text;
using testing::ToHex;

// Many threads create their first objects at the same moment, so the
// one-time set-up behind them (CNG providers, OpenSSL's fetched HMAC) is
// raced; every thread must get working objects and right values.
TEST(CryptoThreadsTest, ObjectsMadeOnManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread counts itself in and then spins until all have arrived, so the first object
      // creations happen as close together as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        auto sha1 = Hash::Of(HashAlgorithm::kSha1, Text("abc"));
        auto sha256 = Hash::Of(HashAlgorithm::kSha256, Text("abc"));
        auto mac = Hmac::Of(HashAlgorithm::kSha1, Text("Jefe"), Text("what do ya want for nothing?"));
        auto aes = Aes::New(Counting(0, 16));
        auto cbc = AesCbcDecrypter::New(Counting(0, 16), Counting(0, 16));
        auto key = Pbkdf2(HashAlgorithm::kSha1, Text("password"), Text("salt"), 2, 20);
        std::vector<std::byte> block = Hex("00112233445566778899aabbccddeeff");
        // The && chain short-circuits, so a failed object is never dereferenced; EncryptBlocks
        // works in place on block and yields no error on success.
        const bool ok = sha1 && ToHex(sha1->bytes()) == "a9993e364706816aba3e25717850c26c9cd0d89d" && sha256 &&
                        ToHex(sha256->bytes()) ==
                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" &&
                        mac && ToHex(mac->bytes()) == "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" && aes &&
                        !aes->EncryptBlocks(block, block) && ToHex(block) == "69c4e0d86a7b0430d8cdb78070b4c55a" &&
                        cbc && key && ToHex(key->bytes()) == "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957";
        if (!ok) failures.fetch_add(1);
      }
    });
  }
  // Destroying the jthreads joins them, so failures is read only after every round has finished.
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace qv::crypto
