// AES through OpenSSL's EVP cipher interface, padding switched off: the
// callers hand over whole blocks and keep their own framing.
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "crypto/backend.h"
#include "crypto/backend_openssl.h"

namespace qv::crypto {

// EVP_CIPHER_CTX_free cleanses the key schedule.
struct Aes::Impl {
  EVP_CIPHER_CTX* ctx = nullptr;
  ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};
void Aes::ImplDelete::operator()(Impl* p) const noexcept { delete p; }

struct AesCbcDecrypter::Impl {
  EVP_CIPHER_CTX* ctx = nullptr;
  ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};
void AesCbcDecrypter::ImplDelete::operator()(Impl* p) const noexcept { delete p; }

namespace backend {
namespace {

const EVP_CIPHER* EcbCipher(size_t key_size) {
  return key_size == 16 ? EVP_aes_128_ecb() : key_size == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

const EVP_CIPHER* CbcCipher(size_t key_size) {
  return key_size == 16 ? EVP_aes_128_cbc() : key_size == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

const unsigned char* U8(std::span<const std::byte> s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* U8(std::span<std::byte> s) { return reinterpret_cast<unsigned char*>(s.data()); }

// EVP takes int lengths; larger spans go in pieces of whole blocks.
constexpr size_t kMaxPiece = size_t{1} << 30;

Error NewContext(EVP_CIPHER_CTX*& ctx, const EVP_CIPHER* cipher, bool encrypt, std::span<const std::byte> key,
                 const unsigned char* iv) {
  ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return OpensslError("EVP_CIPHER_CTX_new");
  if (EVP_CipherInit_ex2(ctx, cipher, U8(key), iv, encrypt ? 1 : 0, nullptr) != 1) {
    return OpensslError("EVP_CipherInit_ex2");
  }
  if (EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) return OpensslError("EVP_CIPHER_CTX_set_padding");
  return {};
}

// Whole blocks with padding off: each piece comes back complete, nothing is
// held inside the context between calls except the CBC chain.
Error Run(EVP_CIPHER_CTX* ctx, std::span<const std::byte> in, std::span<std::byte> out) {
  for (size_t done = 0; done < in.size();) {
    const size_t n = std::min(in.size() - done, kMaxPiece);
    int got = 0;
    if (EVP_CipherUpdate(ctx, U8(out.subspan(done, n)), &got, U8(in.subspan(done, n)), static_cast<int>(n)) != 1) {
      return OpensslError("EVP_CipherUpdate");
    }
    if (got < 0 || static_cast<size_t>(got) != n) {
      return Errorf("%w: EVP_CipherUpdate: %d바이트 가운데 %d바이트만 나왔다", ErrBackend, n, got);
    }
    done += n;
  }
  return {};
}

}  // namespace

Result<Aes::ImplPtr> NewAes(std::span<const std::byte> key) {
  Aes::ImplPtr impl(new Aes::Impl);
  if (Error err = NewContext(impl->ctx, EcbCipher(key.size()), true, key, nullptr)) return err;
  return impl;
}

Error AesEncrypt(Aes::Impl& impl, std::span<const std::byte> in, std::span<std::byte> out) {
  return Run(impl.ctx, in, out);
}

Result<AesCbcDecrypter::ImplPtr> NewAesCbc(std::span<const std::byte> key, std::span<const std::byte> iv) {
  AesCbcDecrypter::ImplPtr impl(new AesCbcDecrypter::Impl);
  if (Error err = NewContext(impl->ctx, CbcCipher(key.size()), false, key, U8(iv))) return err;
  return impl;
}

Error AesCbcDecrypt(AesCbcDecrypter::Impl& impl, std::span<const std::byte> in, std::span<std::byte> out) {
  return Run(impl.ctx, in, out);
}

}  // namespace backend
}  // namespace qv::crypto
