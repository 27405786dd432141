// The seam between the portable front (crypto.cpp: argument checks, object
// state, errors) and the library behind it (OpenSSL or CNG). The front has
// checked every argument before a backend function runs: key and IV sizes,
// whole blocks, equal lengths, no partial overlap, counts in range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/crypto.h"

namespace qv::crypto::backend {

Result<Aes::ImplPtr> NewAes(std::span<const std::byte> key);
Error AesEncrypt(Aes::Impl& impl, std::span<const std::byte> in, std::span<std::byte> out);

Result<AesCbcDecrypter::ImplPtr> NewAesCbc(std::span<const std::byte> key, std::span<const std::byte> iv);
Error AesCbcDecrypt(AesCbcDecrypter::Impl& impl, std::span<const std::byte> in, std::span<std::byte> out);

Result<Hash::ImplPtr> NewHash(HashAlgorithm alg);
Error HashUpdate(Hash::Impl& impl, std::span<const std::byte> data);
// A second state object with the same running state as `impl`.
Result<Hash::ImplPtr> CloneHash(const Hash::Impl& impl);
// `out` is exactly DigestSize bytes.
Error HashFinal(Hash::Impl& impl, std::span<std::byte> out);

Result<Hmac::ImplPtr> NewHmac(HashAlgorithm alg, std::span<const std::byte> key);
Error HmacUpdate(Hmac::Impl& impl, std::span<const std::byte> data);
Error HmacFinal(Hmac::Impl& impl, std::span<std::byte> out);

// `out` is not empty; iterations are 1..kMaxPbkdf2Iterations.
Error Pbkdf2(HashAlgorithm prf, std::span<const std::byte> password, std::span<const std::byte> salt,
             uint32_t iterations, std::span<std::byte> out);

// A pointer the libraries accept for an empty span: some of them treat a null
// pointer as "no key given" even with a length of zero.
inline const unsigned char* DataOrEmpty(std::span<const std::byte> s) {
  static const unsigned char kEmpty = 0;
  return s.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace qv::crypto::backend
