// PBKDF2 through OpenSSL's PKCS5_PBKDF2_HMAC, which puts no lower bound on
// the salt length or the iteration count (the archive formats choose those,
// not we).
#include <openssl/evp.h>

#include "crypto/backend.h"
#include "crypto/backend_openssl.h"

namespace qv::crypto::backend {

Error Pbkdf2(HashAlgorithm prf, std::span<const std::byte> password, std::span<const std::byte> salt,
             uint32_t iterations, std::span<std::byte> out) {
  const EVP_MD* md = prf == HashAlgorithm::kSha1 ? EVP_sha1() : EVP_sha256();
  // The front keeps every length and the count within int.
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(DataOrEmpty(password)), static_cast<int>(password.size()),
                        DataOrEmpty(salt), static_cast<int>(salt.size()), static_cast<int>(iterations), md,
                        static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return OpensslError("PKCS5_PBKDF2_HMAC");
  }
  return {};
}

}  // namespace qv::crypto::backend
