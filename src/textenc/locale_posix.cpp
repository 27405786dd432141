// POSIX has no ANSI code page: the character set of the environment's
// locale (LC_ALL, LC_CTYPE, LANG) stands in for it. The locale is opened
// on its own, so the process's global locale is left as it is.
#include <langinfo.h>
#include <locale.h>

#include "textenc/internal.h"

namespace qv::textenc::detail {

uint32_t ActiveCodePage() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return 0;
  const char* charset = nl_langinfo_l(CODESET, loc);
  const uint32_t cp = charset ? CodePageForCharset(charset) : 0;
  freelocale(loc);
  return cp;
}

}  // namespace qv::textenc::detail
