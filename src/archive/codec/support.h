// Small pieces every codec adapter shares: turning a C++ exception at the
// library boundary into an error, writing a whole buffer, and reading the
// typed parameters that `Params` itself has no accessor for.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "archive/params.h"
#include "base/error.h"
#include "base/exception.h"
#include "base/io.h"
#include "base/result.h"
#include "base/time.h"

namespace qv::archive::codec {

// "codec: 메모리가 부족하다"; what an adapter reports when a coder or its
// buffers cannot be allocated.
extern const Error ErrNoMemory;

// "codec: 내부 오류"; wrapped around the text of any other exception caught
// at an adapter's boundary.
extern const Error ErrInternal;

// A decoder's finding that its input is damaged: the text keeps the codec's
// own tag, and the error matches archive::ErrCorrupt wherever it surfaces
// (opening an archive included), so that it reads as a damaged archive.
Error Corrupt(std::string text);

// Runs f (which returns a Result<T>, an Error or, for the stream operations,
// an io::IoResult) and turns any exception it throws (std::bad_alloc mostly)
// into an error, so none leaves an adapter.
template <class F>
auto NoThrow(F&& f) noexcept -> decltype(f()) {
  return CatchToError(ErrNoMemory, ErrInternal, std::forward<F>(f));
}
template <class F>
io::IoResult NoThrowIo(F&& f) noexcept {
  return CatchToError(ErrNoMemory, ErrInternal, std::forward<F>(f));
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
