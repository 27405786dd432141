/*
 * Classifies the exception in flight by rethrowing it; the outer catch turns a failure while
 * formatting the message into internal itself.
 */
#include "base/exception.h"

#include <exception>
#include <new>

namespace qv {

Error CurrentExceptionError(const Error& no_memory, const Error& internal) noexcept {
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return no_memory;
    } catch (const std::exception& e) {
      return Errorf("%w: %s", internal, e.what());
    }
  } catch (...) {
    return internal;
  }
}

}  // namespace qv
