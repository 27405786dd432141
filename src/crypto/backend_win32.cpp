/*
 * Opens each CNG algorithm provider at most once per process and hands out the shared handle, and
 * formats failed CNG calls as ErrBackend errors. A function-local static Providers holds one slot
 * per Algorithm; the first request opens the provider, setting the AES chaining mode, and keeps
 * either the handle or the error, so later requests get the same outcome without retrying. The
 * handles are closed when the static is destroyed.
 */
#include "crypto/backend_win32.h"

#include <array>
#include <cstdint>
#include <mutex>

#include "crypto/crypto.h"

namespace qv::crypto::backend {

Error CngError(const char* op, NTSTATUS status) {
  return Errorf("%w: %s: NTSTATUS 0x%08X", ErrBackend, op, static_cast<uint32_t>(status));
}

namespace {

struct AlgInfo {
  const wchar_t* id;
  const char* name;
  ULONG flags;
  const wchar_t* chaining;  // AES only
};

AlgInfo AlgInfoOf(Algorithm alg) {
  switch (alg) {
    case Algorithm::kSha1: return {BCRYPT_SHA1_ALGORITHM, "SHA1", 0, nullptr};
    case Algorithm::kSha256: return {BCRYPT_SHA256_ALGORITHM, "SHA256", 0, nullptr};
    case Algorithm::kHmacSha1: return {BCRYPT_SHA1_ALGORITHM, "HMAC-SHA1", BCRYPT_ALG_HANDLE_HMAC_FLAG, nullptr};
    case Algorithm::kHmacSha256:
      return {BCRYPT_SHA256_ALGORITHM, "HMAC-SHA256", BCRYPT_ALG_HANDLE_HMAC_FLAG, nullptr};
    case Algorithm::kAesEcb: return {BCRYPT_AES_ALGORITHM, "AES-ECB", 0, BCRYPT_CHAIN_MODE_ECB};
    case Algorithm::kAesCbc: return {BCRYPT_AES_ALGORITHM, "AES-CBC", 0, BCRYPT_CHAIN_MODE_CBC};
  }
  // Reached only for a value outside the enum; it falls back to SHA-1.
  return {BCRYPT_SHA1_ALGORITHM, "SHA1", 0, nullptr};
}

struct Slot {
  std::once_flag once;
  BCRYPT_ALG_HANDLE handle = nullptr;
  Error err;
};

// The chaining mode is set on the provider before any other thread can see
// it, so keys made from it later need no per-key setting.
void Open(Algorithm alg, Slot& slot) {
  const AlgInfo alg_info = AlgInfoOf(alg);
  BCRYPT_ALG_HANDLE h = nullptr;
  NTSTATUS st = BCryptOpenAlgorithmProvider(&h, alg_info.id, nullptr, alg_info.flags);
  if (!BCRYPT_SUCCESS(st)) {
    slot.err = Errorf("%w (%s)", CngError("BCryptOpenAlgorithmProvider", st), alg_info.name);
    return;
  }
  if (alg_info.chaining != nullptr) {
    // The property takes the mode name with its terminating null, counted in bytes.
    const ULONG size = static_cast<ULONG>((wcslen(alg_info.chaining) + 1) * sizeof(wchar_t));
    st = BCryptSetProperty(h, BCRYPT_CHAINING_MODE,
                           reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(alg_info.chaining)), size, 0);
    if (!BCRYPT_SUCCESS(st)) {
      // A provider without its chaining mode is closed, not kept, so no key can be made from it in
      // the wrong mode.
      BCryptCloseAlgorithmProvider(h, 0);
      slot.err = Errorf("%w (%s)", CngError("BCryptSetProperty(ChainingMode)", st), alg_info.name);
      return;
    }
  }
  slot.handle = h;
}

class Providers {
 public:
  Providers() = default;
  Providers(const Providers&) = delete;
  Providers& operator=(const Providers&) = delete;
  ~Providers() {
    for (Slot& s : slots_) {
      if (s.handle != nullptr) BCryptCloseAlgorithmProvider(s.handle, 0);
    }
  }

  Result<BCRYPT_ALG_HANDLE> Get(Algorithm alg) {
    // Algorithm values index the array directly, so they must run from 0 to kAlgorithmCount - 1.
    Slot& slot = slots_[static_cast<size_t>(alg)];
    // Concurrent first callers wait for a single Open; a failure is stored in the slot and never
    // retried.
    std::call_once(slot.once, [&] { Open(alg, slot); });
    if (slot.err) return slot.err;
    return slot.handle;
  }

 private:
  std::array<Slot, kAlgorithmCount> slots_;
};

}  // namespace

Result<BCRYPT_ALG_HANDLE> Provider(Algorithm alg) {
  static Providers providers;
  return providers.Get(alg);
}

}  // namespace qv::crypto::backend
