// Small pieces every codec adapter shares: turning a C++ exception at the
// library boundary into an error, writing a whole buffer, and reading the
// typed parameters that `Params` itself has no accessor for.
#pragma once

#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "archive/params.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "base/time.h"

namespace qv::archive::codec {

// "codec: 메모리가 부족하다"; what an adapter reports when a coder or its
// buffers cannot be allocated.
extern const Error ErrNoMemory;

// An error for an exception caught at an adapter's boundary.
Error FromException(const std::exception& e);

// Runs f (which returns a Result<T> or an Error) and turns any exception it
// throws (std::bad_alloc mostly) into an error, so none leaves an adapter.
template <class F>
auto NoThrow(F&& f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return ErrNoMemory;
  } catch (const std::exception& e) {
    return FromException(e);
  } catch (...) {
    return FromException(std::exception());
  }
}

// The same for the stream operations (Read and Write): an exception becomes
// a failed call with no bytes.
template <class F>
io::IoResult NoThrowIo(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return {0, ErrNoMemory};
  } catch (const std::exception& e) {
    return {0, FromException(e)};
  } catch (...) {
    return {0, FromException(std::exception())};
  }
}

// The value under key when it is a set or unset qv::Time; nullopt for a
// missing key or another type.
std::optional<Time> TimeParam(const Params& p, const std::string& key);

// Writes all of p to w; a short count without an error is io::ErrShortWrite.
Error WriteAll(io::Writer& w, std::span<const std::byte> p);

// a * b for non-negative estimates, held at INT64_MAX instead of wrapping.
int64_t SaturatingMul(int64_t a, int64_t b);

inline constexpr int64_t kKiB = 1024;
inline constexpr int64_t kMiB = 1024 * kKiB;

}  // namespace qv::archive::codec
