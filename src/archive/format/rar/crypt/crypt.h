// RAR encryption: the key derivations of RAR 3 (AES-128) and RAR 5
// (AES-256), the RAR 5 password check value and checksum MACs, the RAR 2.0
// block cipher, a cache of derived keys, and a reader that decrypts a
// member's packed bytes in whole 16-byte blocks.
//
// The hashing and AES are the crypto module's (OpenSSL or CNG); what is
// written here is the RAR-specific arrangement around them.
//
// Passwords arrive as UTF-8 and are cut to kMaxPasswordUnits UTF-16 units,
// as the archivers that write these files do.
//
// Thread safety: the free functions and the cache are safe from any number
// of threads; a Rar20Cipher or a DecryptingReader belongs to one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "base/secret.h"

namespace qv::archive::rar::crypt {

inline constexpr size_t kMaxPasswordUnits = 127;

// The password as the writers saw it: at most 127 UTF-16 units (a surrogate
// pair is never split), as UTF-16LE bytes (RAR 3) or UTF-8 (RAR 5).
std::string PasswordUtf16Le(std::string_view utf8);
std::string PasswordUtf8(std::string_view utf8);

// --- RAR 3 ---

inline constexpr size_t kRar3SaltSize = 8;

struct Rar3Key {
  std::array<std::byte, 16> key{};
  std::array<std::byte, 16> iv{};
};

// 2^18 SHA-1 rounds over password, salt (empty or 8 bytes) and a 3-byte
// round counter. The old writers' SHA-1 changed the caller's buffer when it
// hashed a whole block in place; keys of passwords long enough for that
// (29 characters and more with a salt) depend on it, so it is reproduced.
Result<Rar3Key> DeriveRar3(std::string_view password_utf8, std::span<const std::byte> salt);

// --- RAR 5 ---

inline constexpr size_t kRar5SaltSize = 16;
inline constexpr int kMaxRar5Log2Count = 24;

struct Rar5Keys {
  std::array<std::byte, 32> key{};       // AES-256 key: PBKDF2 at the count
  std::array<std::byte, 32> hash_key{};  // checksum MAC key: at count + 16
  std::array<std::byte, 8> check{};      // password check: count + 32, folded
};

// PBKDF2-HMAC-SHA256 with 2^log2_count rounds; counts above 2^24 are refused
// before any work (ErrUnsupportedMethod).
Result<Rar5Keys> DeriveRar5(std::string_view password_utf8, std::span<const std::byte> salt, int log2_count);

// A stored check value is trusted only when its 4-byte checksum (the start
// of its SHA-256) matches.
bool CheckValueTrusted(std::span<const std::byte> check8, std::span<const std::byte> sum4);

// Checksums of encrypted RAR 5 members may be stored as MACs: HMAC-SHA256
// with the hash key over the little-endian CRC-32, folded to 32 bits by XOR;
// or over the BLAKE2sp digest.
Result<uint32_t> MacCrc32(std::span<const std::byte> hash_key, uint32_t crc);
Result<std::array<uint8_t, 32>> MacBlake2sp(std::span<const std::byte> hash_key, const std::array<uint8_t, 32>& digest);

// --- RAR 2.0 ---

// The 16-byte block cipher of RAR 2.0 archives. Its key changes with every
// block (each block's ciphertext feeds it), so blocks go in order.
class Rar20Cipher {
 public:
  explicit Rar20Cipher(std::string_view password);
  ~Rar20Cipher();
  Rar20Cipher(const Rar20Cipher&) = delete;
  Rar20Cipher& operator=(const Rar20Cipher&) = delete;

  // `data` is a whole number of 16-byte blocks.
  void Decrypt(std::span<std::byte> data);
  void Encrypt(std::span<std::byte> data);

 private:
  void Crypt(std::byte* block, bool encrypt);
  void UpdateKeys(const std::byte* block);
  std::array<uint32_t, 4> key_{};
  std::array<uint8_t, 256> subst_{};
};

// --- the cache ---

// Derived keys by (scheme, password, salt, count); the least recently used
// of more than kCapacity goes. An archive of many encrypted members sharing
// a salt derives once; derivations run one at a time, so concurrent readers
// of one archive also derive once.
class KeyCache {
 public:
  static constexpr size_t kCapacity = 10;
  Result<Rar3Key> Rar3(std::string_view password_utf8, std::span<const std::byte> salt);
  Result<Rar5Keys> Rar5(std::string_view password_utf8, std::span<const std::byte> salt, int log2_count);
  uint64_t Derivations() const;
  void Clear();

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzz builds only: every derivation gives a fixed key at once, so that
  // salts, counts, check values and padding are reached at speed.
  static void UseFixedKeysForFuzzing(bool on);
#endif

  KeyCache();
  ~KeyCache();
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

KeyCache& GlobalKeyCache();

// --- decrypting member data ---

// Decrypts whole 16-byte blocks in order.
class BlockDecrypter {
 public:
  virtual ~BlockDecrypter() = default;
  virtual Error Decrypt(std::span<std::byte> blocks) = 0;
};
using BlockDecrypterPtr = std::unique_ptr<BlockDecrypter>;

Result<BlockDecrypterPtr> NewAesCbc(std::span<const std::byte> key, std::span<const std::byte> iv);
BlockDecrypterPtr NewRar20(std::string_view password);

// The plain bytes of an encrypted stream whose length is a whole number of
// blocks; a source that ends inside a block ends this stream with
// `short_err`.
std::unique_ptr<io::Reader> NewDecryptingReader(std::unique_ptr<io::Reader> src, BlockDecrypterPtr d, Error short_err);

}  // namespace qv::archive::rar::crypt
