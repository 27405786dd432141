/*
 * Turns a failed OpenSSL call into an ErrBackend error carrying the call's name and, when the
 * queue holds one, the library's text for its oldest error.
 */
#include "crypto/backend_openssl.h"

#include <openssl/err.h>

#include "crypto/crypto.h"

namespace qv::crypto::backend {

Error OpensslError(const char* op) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Errorf("%w: %s", ErrBackend, op);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Errorf("%w: %s: %s", ErrBackend, op, text);
}

}  // namespace qv::crypto::backend
