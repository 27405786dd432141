// SHA-1, SHA-256 and HMAC through OpenSSL 3's EVP digest and EVP_MAC
// interfaces.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "crypto/backend.h"
#include "crypto/backend_openssl.h"

namespace qv::crypto {

struct Hash::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};
void Hash::ImplDelete::operator()(Impl* p) const noexcept { delete p; }

// EVP_MAC_CTX_free cleanses the keyed state.
struct Hmac::Impl {
  EVP_MAC_CTX* ctx = nullptr;
  ~Impl() { EVP_MAC_CTX_free(ctx); }
};
void Hmac::ImplDelete::operator()(Impl* p) const noexcept { delete p; }

namespace backend {
namespace {

const EVP_MD* Md(HashAlgorithm alg) { return alg == HashAlgorithm::kSha1 ? EVP_sha1() : EVP_sha256(); }

// Fetching the HMAC implementation searches OpenSSL's providers; done once
// per process (a function-local static is initialised thread-safely) and
// released at exit.
class HmacFetch {
 public:
  HmacFetch() : mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {}
  ~HmacFetch() { EVP_MAC_free(mac_); }
  HmacFetch(const HmacFetch&) = delete;
  HmacFetch& operator=(const HmacFetch&) = delete;
  EVP_MAC* get() const { return mac_; }

 private:
  EVP_MAC* mac_;
};

EVP_MAC* HmacMac() {
  static HmacFetch fetch;
  return fetch.get();
}

}  // namespace

Result<Hash::ImplPtr> NewHash(HashAlgorithm alg) {
  Hash::ImplPtr impl(new Hash::Impl);
  impl->ctx = EVP_MD_CTX_new();
  if (impl->ctx == nullptr) return OpensslError("EVP_MD_CTX_new");
  if (EVP_DigestInit_ex2(impl->ctx, Md(alg), nullptr) != 1) return OpensslError("EVP_DigestInit_ex2");
  return impl;
}

Error HashUpdate(Hash::Impl& impl, std::span<const std::byte> data) {
  if (EVP_DigestUpdate(impl.ctx, data.data(), data.size()) != 1) return OpensslError("EVP_DigestUpdate");
  return {};
}

Result<Hash::ImplPtr> CloneHash(const Hash::Impl& impl) {
  Hash::ImplPtr copy(new Hash::Impl);
  copy->ctx = EVP_MD_CTX_new();
  if (copy->ctx == nullptr) return OpensslError("EVP_MD_CTX_new");
  if (EVP_MD_CTX_copy_ex(copy->ctx, impl.ctx) != 1) return OpensslError("EVP_MD_CTX_copy_ex");
  return copy;
}

Error HashFinal(Hash::Impl& impl, std::span<std::byte> out) {
  unsigned int got = 0;
  if (EVP_DigestFinal_ex(impl.ctx, reinterpret_cast<unsigned char*>(out.data()), &got) != 1) {
    return OpensslError("EVP_DigestFinal_ex");
  }
  if (got != out.size()) return Errorf("%w: EVP_DigestFinal_ex: %d바이트가 나왔다", ErrBackend, got);
  return {};
}

Result<Hmac::ImplPtr> NewHmac(HashAlgorithm alg, std::span<const std::byte> key) {
  EVP_MAC* mac = HmacMac();
  if (mac == nullptr) return OpensslError("EVP_MAC_fetch(HMAC)");
  Hmac::ImplPtr impl(new Hmac::Impl);
  impl->ctx = EVP_MAC_CTX_new(mac);
  if (impl->ctx == nullptr) return OpensslError("EVP_MAC_CTX_new");
  // The parameter API takes a mutable pointer; init only reads the name.
  char* digest = const_cast<char*>(alg == HashAlgorithm::kSha1 ? "SHA1" : "SHA256");
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // OpenSSL refuses a null key even with length zero, so an empty key is
  // passed as a valid pointer.
  if (EVP_MAC_init(impl->ctx, DataOrEmpty(key), key.size(), params) != 1) return OpensslError("EVP_MAC_init");
  return impl;
}

Error HmacUpdate(Hmac::Impl& impl, std::span<const std::byte> data) {
  if (EVP_MAC_update(impl.ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return OpensslError("EVP_MAC_update");
  }
  return {};
}

Error HmacFinal(Hmac::Impl& impl, std::span<std::byte> out) {
  size_t got = 0;
  if (EVP_MAC_final(impl.ctx, reinterpret_cast<unsigned char*>(out.data()), &got, out.size()) != 1) {
    return OpensslError("EVP_MAC_final");
  }
  if (got != out.size()) return Errorf("%w: EVP_MAC_final: %d바이트가 나왔다", ErrBackend, got);
  return {};
}

}  // namespace backend
}  // namespace qv::crypto
