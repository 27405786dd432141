// AES through CNG. The providers carry the chaining mode (ECB or CBC); each
// object holds one key handle, and the CBC object its running IV, which
// BCryptDecrypt replaces with the last ciphertext block of every call.
#include <algorithm>
#include <array>

#include "crypto/backend.h"
#include "crypto/backend_win32.h"

namespace qv::crypto {

// CNG owns the key object's memory (no buffer is passed) and wipes it when
// the key is destroyed.
struct Aes::Impl {
  BCRYPT_KEY_HANDLE key = nullptr;
  ~Impl() {
    if (key != nullptr) BCryptDestroyKey(key);
  }
};
void Aes::ImplDelete::operator()(Impl* p) const noexcept { delete p; }

struct AesCbcDecrypter::Impl {
  BCRYPT_KEY_HANDLE key = nullptr;
  std::array<UCHAR, kAesBlockSize> iv{};
  ~Impl() {
    if (key != nullptr) BCryptDestroyKey(key);
  }
};
void AesCbcDecrypter::ImplDelete::operator()(Impl* p) const noexcept { delete p; }

namespace backend {
namespace {

Error NewKey(Algorithm alg, std::span<const std::byte> key, BCRYPT_KEY_HANDLE& out) {
  auto prov = Provider(alg);
  if (!prov) return prov.error();
  const NTSTATUS st =
      BCryptGenerateSymmetricKey(*prov, &out, nullptr, 0, In(key), static_cast<ULONG>(key.size()), 0);
  if (!BCRYPT_SUCCESS(st)) {
    out = nullptr;
    return CngError("BCryptGenerateSymmetricKey", st);
  }
  return {};
}

}  // namespace

Result<Aes::ImplPtr> NewAes(std::span<const std::byte> key) {
  Aes::ImplPtr impl(new Aes::Impl);
  if (Error err = NewKey(Algorithm::kAesEcb, key, impl->key)) return err;
  return impl;
}

Error AesEncrypt(Aes::Impl& impl, std::span<const std::byte> in, std::span<std::byte> out) {
  for (size_t done = 0; done < in.size();) {
    const size_t n = std::min(in.size() - done, kMaxPiece);
    ULONG got = 0;
    const NTSTATUS st = BCryptEncrypt(impl.key, In(in.subspan(done, n)), static_cast<ULONG>(n), nullptr, nullptr, 0,
                                      Out(out.subspan(done, n)), static_cast<ULONG>(n), &got, 0);
    if (!BCRYPT_SUCCESS(st)) return CngError("BCryptEncrypt", st);
    if (got != n) return Errorf("%w: BCryptEncrypt: %d바이트 가운데 %d바이트만 나왔다", ErrBackend, n, got);
    done += n;
  }
  return {};
}

Result<AesCbcDecrypter::ImplPtr> NewAesCbc(std::span<const std::byte> key, std::span<const std::byte> iv) {
  AesCbcDecrypter::ImplPtr impl(new AesCbcDecrypter::Impl);
  std::copy_n(reinterpret_cast<const UCHAR*>(iv.data()), kAesBlockSize, impl->iv.begin());
  if (Error err = NewKey(Algorithm::kAesCbc, key, impl->key)) return err;
  return impl;
}

Error AesCbcDecrypt(AesCbcDecrypter::Impl& impl, std::span<const std::byte> in, std::span<std::byte> out) {
  for (size_t done = 0; done < in.size();) {
    const size_t n = std::min(in.size() - done, kMaxPiece);
    ULONG got = 0;
    const NTSTATUS st = BCryptDecrypt(impl.key, In(in.subspan(done, n)), static_cast<ULONG>(n), nullptr,
                                      impl.iv.data(), static_cast<ULONG>(impl.iv.size()), Out(out.subspan(done, n)),
                                      static_cast<ULONG>(n), &got, 0);
    if (!BCRYPT_SUCCESS(st)) return CngError("BCryptDecrypt", st);
    if (got != n) return Errorf("%w: BCryptDecrypt: %d바이트 가운데 %d바이트만 나왔다", ErrBackend, n, got);
    done += n;
  }
  return {};
}

}  // namespace backend
}  // namespace qv::crypto
