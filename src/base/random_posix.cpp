/*
 * Fills the span by repeated getrandom calls, because one call may return fewer bytes than asked;
 * an interrupted call is retried and other errors are returned.
 */
#include <sys/random.h>

#include <cerrno>

#include "base/random.h"

namespace qv {

Error RandomBytes(std::span<std::byte> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return NewSysError("getrandom", "", errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace qv
