/*
 * Implements the traditional PKWARE cipher: three 32-bit keys start from fixed constants and
 * absorb each password byte, and every decrypted plain byte is fed back into them.
 * newZipCryptoReader decrypts the 12-byte header, checks its last byte, then hands the advanced
 * keys to a ZipCryptoReader for the member's data.
 */
#include "archive/format/zip/zipcrypto.h"

#include <zlib.h>

#include <array>

#include "archive/errors.h"

namespace qv::archive::zip {

namespace {

// One table step of CRC-32 using zlib's table, fetched once, with no inversion before or after.
uint32_t crc32Update(uint32_t crc, uint8_t b) {
  static const z_crc_t* const table = get_crc_table();
  return static_cast<uint32_t>(table[(crc ^ b) & 0xFF]) ^ (crc >> 8);
}

}  // namespace

ZipCryptoKeys::ZipCryptoKeys(std::span<const std::byte> password) {
  for (const std::byte b : password) Update(static_cast<uint8_t>(b));
}

uint8_t ZipCryptoKeys::Keystream() const {
  const uint32_t t = (k2_ | 2) & 0xFFFF;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

void ZipCryptoKeys::Update(uint8_t plain) {
  k0_ = crc32Update(k0_, plain);
  k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
  k2_ = crc32Update(k2_, static_cast<uint8_t>(k1_ >> 24));
}

void ZipCryptoKeys::Decrypt(std::span<std::byte> b) {
  for (std::byte& c : b) {
    // The plain byte, not the cipher byte, updates the keys, so bytes must be decrypted strictly
    // in order and each only once.
    const auto plain = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ Keystream());
    Update(plain);
    c = static_cast<std::byte>(plain);
  }
}

io::IoResult ZipCryptoReader::Read(std::span<std::byte> p) {
  const io::IoResult r = r_.Read(p);
  // Only the r.n bytes actually read are decrypted, which keeps the key state aligned with the
  // stream after short reads.
  keys_.Decrypt(p.first(r.n));
  return r;
}

Error MaybeWrongPassword(const Error& err) {
  return Errorf("%w (ZipCrypto; 1바이트 확인값은 맞았지만 틀린 암호일 수 있다) — 암호를 확인한다", err);
}

Result<std::unique_ptr<io::Reader>> newZipCryptoReader(const MemberInfo& m, int64_t comp_size, uint32_t crc32,
                                                       io::Reader& body, const Secret& password) {
  if (comp_size < kZipCryptoHeaderLen) {
    return Errorf("%w: 암호 머리 %d바이트가 들어갈 자리가 없다 (압축 크기 %d)", ErrCorrupt, kZipCryptoHeaderLen,
                  comp_size);
  }
  ZipCryptoKeys keys(password.bytes());
  std::array<std::byte, kZipCryptoHeaderLen> header{};
  if (const io::IoResult r = io::ReadFull(body, header); r.err) {
    return Errorf("%w: 암호 머리를 읽지 못했다: %w", ErrCorrupt, r.err);
  }
  keys.Decrypt(header);
  const auto check = static_cast<uint8_t>(header.back());
  // A one-byte check: a wrong password can still pass it, hence MaybeWrongPassword for later data
  // failures.
  if (check != static_cast<uint8_t>(crc32 >> 24) && check != static_cast<uint8_t>(m.dosTimeRaw >> 8)) {
    return Errorf("%w: ZipCrypto 확인값이 맞지 않는다", ErrWrongPassword);
  }
  // The keys are copied already advanced past the header; the reader keeps a reference to body,
  // which must outlive it.
  return std::unique_ptr<io::Reader>(std::make_unique<ZipCryptoReader>(body, keys));
}

}  // namespace qv::archive::zip
