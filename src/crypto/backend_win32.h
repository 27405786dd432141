// Shared pieces of the CNG backend: the cached algorithm providers and the
// translation of NTSTATUS codes into errors.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <span>

#include "base/result.h"

namespace qv::crypto::backend {

enum class Algorithm { kSha1, kSha256, kHmacSha1, kHmacSha256, kAesEcb, kAesCbc };
inline constexpr int kAlgorithmCount = 6;

// The provider for `alg`. Opening a provider costs far more than one hash, so
// each is opened once, on first use from whichever thread comes first
// (concurrent callers wait for that one), and kept until the process exits.
// A provider that failed to open gives the same error on every later call.
// CNG allows one provider handle to make keys and hashes on several threads
// at once.
Result<BCRYPT_ALG_HANDLE> Provider(Algorithm alg);

// ErrBackend naming the call and the status code.
Error CngError(const char* op, NTSTATUS status);

// CNG declares its input buffers as PUCHAR although it only reads them.
inline PUCHAR In(std::span<const std::byte> s) {
  return const_cast<PUCHAR>(reinterpret_cast<const UCHAR*>(s.data()));
}
inline PUCHAR Out(std::span<std::byte> s) { return reinterpret_cast<PUCHAR>(s.data()); }

// CNG lengths are ULONG; larger spans go in pieces of this many bytes (a
// multiple of the AES block).
inline constexpr size_t kMaxPiece = size_t{1} << 30;

}  // namespace qv::crypto::backend
