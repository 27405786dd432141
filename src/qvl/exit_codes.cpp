/*
 * Maps an error to the console program's exit code by testing it against known error kinds in a
 * fixed precedence. It also decides whether a list of per-entry failures is made up only of
 * password failures.
 */
#include "qvl/exit_codes.h"

#include "archive/errors.h"
#include "base/context.h"
#include "base/io.h"
#include "vfs/safejoin.h"
#include "vfs/space.h"

namespace qv::qvl {

// A bomb limit is matched by its type, and the four path refusals by identity.
bool isBombOrEscape(const Error& err) {
  return As<archive::ErrBombLimit>(err) != nullptr || Is(err, vfs::ErrPathEscape) || Is(err, vfs::ErrUNC) ||
         Is(err, vfs::ErrDriveLetter) || Is(err, vfs::ErrADS);
}

bool isNoSpace(const Error& err) { return As<vfs::ErrNoSpace>(err) != nullptr || Is(err, ErrDiskFull); }

// The first matching test wins: an error that matches both cancellation and corruption gives
// kExitCanceled, because cancellation is tested first.
int exitFor(const Error& err) {
  using namespace archive;
  if (!err) return kExitOK;
  if (Is(err, ErrContextCanceled) || Is(err, ErrCanceled)) return kExitCanceled;
  if (isBombOrEscape(err)) return kExitUnsafe;
  if (Is(err, ErrPasswordRequired) || Is(err, ErrWrongPassword)) return kExitPassword;
  // A truncated stream, reported as an unexpected end of file, counts as damage.
  if (Is(err, ErrCorrupt) || Is(err, io::ErrUnexpectedEOF)) return kExitCorrupt;
  if (Is(err, ErrUnknownFormat) || Is(err, ErrNotSupported) || Is(err, ErrNeedsSeek) || Is(err, ErrNeedsScan) ||
      Is(err, ErrMissingVolume)) {
    return kExitUnsupported;
  }
  // Out of space shares kExitFailure with the fallback, but being tested here it wins over the
  // missing-input and permission tests below.
  if (isNoSpace(err)) return kExitFailure;
  if (Is(err, ErrNotExist) || Is(err, ErrPermission)) return kExitInput;
  return kExitFailure;
}

namespace {
bool isPasswordFailure(const Error& cause) {
  return Is(cause, archive::ErrPasswordRequired) || Is(cause, archive::ErrWrongPassword);
}
}  // namespace

bool allPasswordFailures(const std::vector<archive::ErrEntry>& errors, int64_t more) {
  // An empty list, or any failure left out of the list (more > 0), gives false, so nothing is
  // blamed on a password without evidence.
  if (errors.empty() || more > 0) return false;
  for (const archive::ErrEntry& e : errors) {
    if (!isPasswordFailure(e.Err)) return false;
  }
  return true;
}

bool allPasswordFailures(const std::vector<Error>& errors, int64_t more) {
  if (errors.empty() || more > 0) return false;
  for (const Error& e : errors) {
    // Here each error must unwrap to an ErrEntry whose cause is then tested; any error of another
    // kind makes the whole result false.
    const auto* entry = As<archive::ErrEntry>(e);
    if (entry == nullptr) return false;
    if (!isPasswordFailure(entry->Err)) return false;
  }
  return true;
}

}  // namespace qv::qvl
