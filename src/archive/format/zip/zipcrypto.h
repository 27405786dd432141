// The traditional PKWARE encryption ("ZipCrypto", APPNOTE 6.1). Internal to
// the zip module.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "archive/format/zip/records.h"
#include "base/io.h"
#include "base/result.h"
#include "base/secret.h"

namespace qv::archive::zip {

inline constexpr int64_t kZipCryptoHeaderLen = 12;

// The three keys of the cipher, updated with every plain byte.
class ZipCryptoKeys {
 public:
  explicit ZipCryptoKeys(std::span<const std::byte> password);
  // Decrypts in place, in order.
  void Decrypt(std::span<std::byte> b);

 private:
  uint8_t Keystream() const;
  void Update(uint8_t plain);

  uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

// Decrypts the member's stored bytes as they are read. Does not own its
// source.
class ZipCryptoReader final : public io::Reader {
 public:
  ZipCryptoReader(io::Reader& r, ZipCryptoKeys keys) : r_(r), keys_(keys) {}
  io::IoResult Read(std::span<std::byte> p) override;

 private:
  io::Reader& r_;
  ZipCryptoKeys keys_;
};

// Reads and checks the 12-byte encryption header. The check byte may match
// the high byte of the CRC or of the DOS time, whatever the
// data-descriptor flag says: writers differ in which they use.
// A failure of the data of a member whose password passed the check byte
// (matching ErrCorrupt, as err does): the password may still be wrong.
Error MaybeWrongPassword(const Error& err);

Result<std::unique_ptr<io::Reader>> newZipCryptoReader(const MemberInfo& m, int64_t comp_size, uint32_t crc32,
                                                       io::Reader& body, const Secret& password);

}  // namespace qv::archive::zip
