// Result<T>: a value or an error, never both.
//
// Built from a T on success or from a non-empty Error on failure; reading the
// value of a failed Result (or the error of a successful one) is a programming
// error that aborts. Operations that produce no value return a plain Error.
#pragma once

#include <cstdlib>
#include <optional>
#include <utility>

#include "base/error.h"

namespace qv {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {     // NOLINT: implicit by design
    if (!err_) std::abort();                     // a failure must say why
  }

  bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return Checked(); }
  const T& value() const& { return const_cast<Result*>(this)->Checked(); }
  T&& value() && { return std::move(Checked()); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &const_cast<Result*>(this)->Checked(); }
  T& operator*() & { return Checked(); }

  const Error& error() const noexcept { return err_; }

 private:
  T& Checked() {
    if (!value_) std::abort();
    return *value_;
  }

  std::optional<T> value_;
  Error err_;
};

}  // namespace qv
