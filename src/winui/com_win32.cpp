/*
 * Starts COM once per thread, keeping success in a thread_local flag so later calls on that thread
 * return at once; a failure leaves the flag unset, so the next call tries again.
 */
#include "winui/com_win32.h"

#include <objbase.h>

#include "winui/procs_win32.h"

namespace qv::winui {

Error EnsureCom() {
  thread_local bool done = false;
  if (done) return {};
  auto* init = procs().CoInitializeEx;
  if (init == nullptr) return NewError("CoInitializeEx 를 찾지 못했습니다");
  const HRESULT hr = init(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // S_FALSE is a thread already initialised this way; RPC_E_CHANGED_MODE is one in another
  // apartment, kept as it is.
  if (hr != S_OK && hr != S_FALSE && hr != RPC_E_CHANGED_MODE) {
    return Errorf("COM 을 시작하지 못했습니다: %w", NewSysError("CoInitializeEx", "", static_cast<int>(hr)));
  }
  done = true;
  return {};
}

}  // namespace qv::winui
