#include "base/random.h"

#include <cstdlib>
#include <vector>

#include "base/base64.h"

namespace qv {

std::string RandomToken(size_t n) {
  std::vector<std::byte> bytes(n);
  // Without random bytes a unique name cannot be promised; this cannot fail
  // on any supported system, so stop rather than hand out a guessable name.
  if (RandomBytes(bytes)) std::abort();
  return EncodeBase64URL(bytes);
}

}  // namespace qv
