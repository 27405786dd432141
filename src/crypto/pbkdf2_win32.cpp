// PBKDF2 through CNG's BCryptDeriveKeyPBKDF2 (Windows 7 on), with the HMAC
// provider of the chosen hash as the pseudo-random function.
#include "crypto/backend.h"
#include "crypto/backend_win32.h"

namespace qv::crypto::backend {

Error Pbkdf2(HashAlgorithm prf, std::span<const std::byte> password, std::span<const std::byte> salt,
             uint32_t iterations, std::span<std::byte> out) {
  auto prov = Provider(prf == HashAlgorithm::kSha1 ? Algorithm::kHmacSha1 : Algorithm::kHmacSha256);
  if (!prov) return prov.error();
  // The front keeps every length within ULONG.
  const NTSTATUS st = BCryptDeriveKeyPBKDF2(*prov, const_cast<PUCHAR>(DataOrEmpty(password)),
                                            static_cast<ULONG>(password.size()), const_cast<PUCHAR>(DataOrEmpty(salt)),
                                            static_cast<ULONG>(salt.size()), iterations, Out(out),
                                            static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(st)) return CngError("BCryptDeriveKeyPBKDF2", st);
  return {};
}

}  // namespace qv::crypto::backend
