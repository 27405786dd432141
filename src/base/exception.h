// Turning C++ exceptions into errors where a module hands control back to
// its caller: no exception crosses a module boundary.
//
// Each module keeps its own two errors, made once at start-up because
// formatting a message needs memory: one for running out of memory and one
// that any other exception wraps with its what() text.
#pragma once

#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/io.h"

namespace qv {

// The error for the exception being handled; call it only inside a catch
// block. std::bad_alloc gives no_memory; another std::exception gives
// "<internal>: <what()>" wrapping internal; anything else, or a failure to
// format that text, gives internal itself. Never throws.
Error CurrentExceptionError(const Error& no_memory, const Error& internal) noexcept;

// Runs f and returns what it returns; an exception it throws comes back as
// the error above. f returns an Error, a Result<T> (built from an Error) or
// an io::IoResult (which then reports no bytes).
template <class F>
auto CatchToError(const Error& no_memory, const Error& internal, F&& f) noexcept -> decltype(f()) {
  using R = decltype(f());
  try {
    return std::forward<F>(f)();
  } catch (...) {
    Error err = CurrentExceptionError(no_memory, internal);
    if constexpr (std::is_same_v<R, io::IoResult>) {
      return io::IoResult{0, std::move(err)};
    } else {
      return R(std::move(err));
    }
  }
}

}  // namespace qv
