// 7z AES-256: the coder's properties, the SHA-256 key derivation, the
// process-wide cache of derived keys and the decrypting stream.
//
// Properties: byte 0 holds the cycles power in bits 0-5, bit 7 adds one
// salt byte and bit 6 one IV byte; when either is set, byte 1 adds its high
// nibble to the salt size and its low nibble to the IV size, and the salt
// and IV follow. The IV is zero-padded to 16 bytes.
//
// Derivation: power 63 takes the salt followed by the UTF-16LE password as
// the key (zero-padded, at most 32 bytes); powers up to 24 hash 2^power
// rounds of salt, password and a 64-bit little-endian round counter with
// SHA-256; larger powers are refused (ErrNotSupported).
//
// Thread safety: the cache is safe from any number of threads; a decoder
// stream belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/key_cache.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "base/secret.h"

namespace qv::archive::sevenz {

// The failure of an AES block opened without a password.
extern const Error ErrNoPassword;

inline constexpr int kMaxCyclesPower = 24;
inline constexpr int kRawKeyPower = 63;

struct AesProps {
  int power = 0;
  std::string salt;
  std::array<std::byte, 16> iv{};
};

Result<AesProps> ParseAesProps(std::string_view props);

using AesKey = std::array<std::byte, 32>;

// Derives without the cache.
Result<AesKey> DeriveKey(std::string_view password_utf8, int power, std::string_view salt);

// The least recently used key goes first once kCapacity are held.
class KeyCache {
 public:
  static constexpr size_t kCapacity = 10;

  Result<AesKey> Key(std::string_view password_utf8, int power, std::string_view salt);
  // Derivations made (cache misses), for tests.
  uint64_t Derivations() const { return cache_.Derivations(); }
  void Clear() { cache_.Clear(); }

 private:
  DerivedKeyCache cache_{kCapacity};
};

KeyCache& GlobalKeyCache();

// Decrypts `in` (whole 16-byte blocks) and delivers the first out_size
// bytes. Takes ownership of in.
Result<io::ReadCloserPtr> NewAesDecoder(std::string_view props, io::ReadCloserPtr in, const Secret& password,
                                        uint64_t out_size);

}  // namespace qv::archive::sevenz
