// WinZip AES decryption (AE-1 and AE-2; 128, 192 and 256-bit keys): key
// derivation, the little-endian counter mode and the authentication of the
// encrypted bytes. Internal to the zip module.
//
// Every open of a member derives its own keys and builds its own readers;
// nothing here is shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "archive/format/zip/records.h"
#include "base/io.h"
#include "base/result.h"
#include "base/secret.h"
#include "crypto/crypto.h"

namespace qv::archive::zip {

inline constexpr int64_t kAesVerifierLen = 2;
inline constexpr int64_t kAesMacLen = 10;
inline constexpr uint32_t kAesIterations = 1000;

// AES in counter mode as WinZip defines it: a 128-bit little-endian counter
// that starts at zero and is incremented before each block, so the first
// keystream block encrypts the counter value 1. Encryption and decryption
// are the same operation.
class WinZipCTR {
 public:
  explicit WinZipCTR(crypto::Aes block) : block_(std::move(block)) {}
  // XORs the keystream into buf in place; fails only when the cipher does.
  Error XORKeyStream(std::span<std::byte> buf);

 private:
  void Increment();
  Error next();

  crypto::Aes block_;
  std::array<std::byte, crypto::kAesBlockSize> counter_{};
  std::array<std::byte, crypto::kAesBlockSize> stream_{};
  size_t used_ = crypto::kAesBlockSize;  // nothing of stream_ left
};

// Decrypts a member's data after salt and verifier, feeding the encrypted
// bytes to HMAC-SHA1; the 10-byte code after the data is compared when the
// data ends. The verdict comes with the last data bytes and is repeated on
// every later read. Does not own its source.
class AesReader final : public io::Reader {
 public:
  AesReader(io::Reader& src, WinZipCTR ctr, crypto::Hmac mac, int64_t data_len)
      : src_(src), ctr_(std::move(ctr)), mac_(std::move(mac)), remain_(data_len) {}
  io::IoResult Read(std::span<std::byte> p) override;
  // The verdict on the authentication code, empty when it matched. When no
  // verdict is in yet, the rest of the encrypted data is read (and dropped)
  // so that every encrypted byte is authenticated first.
  Error Verdict();

 private:
  Error finish();

  io::Reader& src_;
  WinZipCTR ctr_;
  crypto::Hmac mac_;
  int64_t remain_;
  bool done_ = false;
  Error final_;
};

// "AES-256" and the like (bits 0 for an unknown strength); "ZipCrypto"
// without an AES field.
std::string cryptoName(const MemberInfo& m);

// Reads salt and verifier, derives the keys and checks the password;
// comp_size is the member's stored size.
Result<std::unique_ptr<AesReader>> newAESReader(const MemberInfo& m, int64_t comp_size, io::Reader& body,
                                                const Secret& password);

}  // namespace qv::archive::zip
