// SHA-1, SHA-256 and HMAC through CNG hash objects. One-shot hashing goes
// through the same objects: BCryptHash exists only from Windows 10 on, and a
// static import of it would stop the program from loading on older systems.
#include <algorithm>

#include "crypto/backend.h"
#include "crypto/backend_win32.h"

namespace qv::crypto {

namespace backend {

// CNG allocates and wipes the hash object itself (no buffer is passed) and
// keeps its own copy of an HMAC key.
struct CngHash {
  BCRYPT_HASH_HANDLE handle = nullptr;
  CngHash() = default;
  CngHash(const CngHash&) = delete;
  CngHash& operator=(const CngHash&) = delete;
  ~CngHash() {
    if (handle != nullptr) BCryptDestroyHash(handle);
  }
};

namespace {

Error Create(CngHash& h, Algorithm alg, std::span<const std::byte> key, bool keyed) {
  auto prov = Provider(alg);
  if (!prov) return prov.error();
  // An empty HMAC key still goes as a valid pointer with length zero.
  const NTSTATUS st = BCryptCreateHash(*prov, &h.handle, nullptr, 0,
                                       keyed ? const_cast<PUCHAR>(DataOrEmpty(key)) : nullptr,
                                       keyed ? static_cast<ULONG>(key.size()) : 0, 0);
  if (!BCRYPT_SUCCESS(st)) {
    h.handle = nullptr;
    return CngError("BCryptCreateHash", st);
  }
  return {};
}

Error Feed(CngHash& h, std::span<const std::byte> data) {
  for (size_t done = 0; done < data.size();) {
    const size_t n = std::min(data.size() - done, kMaxPiece);
    const NTSTATUS st = BCryptHashData(h.handle, In(data.subspan(done, n)), static_cast<ULONG>(n), 0);
    if (!BCRYPT_SUCCESS(st)) return CngError("BCryptHashData", st);
    done += n;
  }
  return {};
}

Error Finish(CngHash& h, std::span<std::byte> out) {
  const NTSTATUS st = BCryptFinishHash(h.handle, Out(out), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(st)) return CngError("BCryptFinishHash", st);
  return {};
}

}  // namespace
}  // namespace backend

struct Hash::Impl : backend::CngHash {};
void Hash::ImplDelete::operator()(Impl* p) const noexcept { delete p; }

struct Hmac::Impl : backend::CngHash {};
void Hmac::ImplDelete::operator()(Impl* p) const noexcept { delete p; }

namespace backend {

Result<Hash::ImplPtr> NewHash(HashAlgorithm alg) {
  Hash::ImplPtr impl(new Hash::Impl);
  const Algorithm a = alg == HashAlgorithm::kSha1 ? Algorithm::kSha1 : Algorithm::kSha256;
  if (Error err = Create(*impl, a, {}, false)) return err;
  return impl;
}

Error HashUpdate(Hash::Impl& impl, std::span<const std::byte> data) { return Feed(impl, data); }
Error HashFinal(Hash::Impl& impl, std::span<std::byte> out) { return Finish(impl, out); }

// CNG allocates the duplicate's object itself, as for BCryptCreateHash.
Result<Hash::ImplPtr> CloneHash(const Hash::Impl& impl) {
  Hash::ImplPtr copy(new Hash::Impl);
  const NTSTATUS st = BCryptDuplicateHash(impl.handle, &copy->handle, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(st)) {
    copy->handle = nullptr;
    return CngError("BCryptDuplicateHash", st);
  }
  return copy;
}

Result<Hmac::ImplPtr> NewHmac(HashAlgorithm alg, std::span<const std::byte> key) {
  Hmac::ImplPtr impl(new Hmac::Impl);
  const Algorithm a = alg == HashAlgorithm::kSha1 ? Algorithm::kHmacSha1 : Algorithm::kHmacSha256;
  if (Error err = Create(*impl, a, key, true)) return err;
  return impl;
}

Error HmacUpdate(Hmac::Impl& impl, std::span<const std::byte> data) { return Feed(impl, data); }
Error HmacFinal(Hmac::Impl& impl, std::span<std::byte> out) { return Finish(impl, out); }

}  // namespace backend
}  // namespace qv::crypto
