/*
 * Fills the span from the system's preferred generator in chunks no larger than a ULONG can count,
 * advancing by each chunk. A negative NTSTATUS is reported as a system error carrying that status.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "base/random.h"

namespace qv {

Error RandomBytes(std::span<std::byte> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(out.size() - done, std::numeric_limits<ULONG>::max()));
    const NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), n,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return NewSysError("BCryptGenRandom", "", static_cast<int>(st));
    done += n;
  }
  return {};
}

}  // namespace qv
