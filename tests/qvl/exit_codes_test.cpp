/*
 * Checks three classifiers: the mapping from errors to process exit codes, the test for lack of
 * space, and the test for whether every failure was a password one. Cases wrap errors with %w,
 * entry errors and OutputError to show that the classifiers look through wrapping. Errors that
 * carry two kinds at once show which kind exitFor lets win.
 */
#include "qvl/exit_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "archive/errors.h"
#include "base/context.h"
#include "base/io.h"
#include "vfs/safejoin.h"
#include "vfs/space.h"

namespace qv::qvl {
namespace {

using namespace qv::archive;

#ifdef _WIN32
// Platform error numbers for disk full, file too large and a device failure, so the same cases
// cover both the Windows and the POSIX codes.
constexpr int kDiskFull = 112;    // ERROR_DISK_FULL
constexpr int kTooLarge = 223;    // ERROR_FILE_TOO_LARGE
constexpr int kIOFailure = 1117;  // ERROR_IO_DEVICE
#else
constexpr int kDiskFull = ENOSPC;
constexpr int kTooLarge = EFBIG;
constexpr int kIOFailure = EIO;
#endif

// Builds a bomb-limit error naming the limit that tripped.
Error Bomb(const char* limit) {
  auto node = std::make_shared<ErrBombLimit>();
  node->Limit = limit;
  return Error(node);
}

TEST(ExitFor, EveryRowOfTheContract) {
#ifdef _WIN32
  const Error missing = NewSysError("open", "x.zip", 2);  // ERROR_FILE_NOT_FOUND
  const Error denied = NewSysError("open", "x.zip", 5);   // ERROR_ACCESS_DENIED
#else
  const Error missing = NewSysError("open", "x.zip", ENOENT);
  const Error denied = NewSysError("open", "x.zip", EACCES);
#endif
  // A refusal from the free-space check; its numbers do not affect the mapping.
  const Error no_space = MakeError<vfs::ErrNoSpace>("d", 10, 1, 1);
  // Expected codes: none 0; cancellation 130; a bomb or an unsafe path 8; password 6; corrupt or
  // truncated data 5; unsupported input 4; a missing or denied file 3; anything else 7. When one
  // error wraps two kinds, password beats corrupt and no-space beats not-exist, so that case gives
  // 7 rather than 3. A disk-full write to the output also gives 7.
  const struct {
    const char* why;
    Error err;
    int want;
  } cases[] = {
      {"none", Error(), 0},
      {"token cancelled", Errorf("x: %w", ErrContextCanceled), 130},
      {"ErrCanceled", ErrCanceled, 130},
      {"ratio bomb", Errorf("x: %w", Bomb("ratio")), 8},
      {"path escape", Errorf("%w: ../x", vfs::ErrPathEscape), 8},
      {"unc", vfs::ErrUNC, 8},
      {"drive letter", vfs::ErrDriveLetter, 8},
      {"ads", vfs::ErrADS, 8},
      {"password required", ErrPasswordRequired, 6},
      {"wrong password in an entry", NewEntryError("a", "read", ErrWrongPassword), 6},
      {"password before corrupt", Errorf("%w: %w", ErrCorrupt, ErrWrongPassword), 6},
      {"corrupt", Errorf("%w: bad", ErrCorrupt), 5},
      {"unexpected eof", Errorf("x: %w", io::ErrUnexpectedEOF), 5},
      {"unknown format", ErrUnknownFormat, 4},
      {"undetected", MakeError<ErrUndetected>("f", "00"), 4},
      {"not supported", ErrNotSupported, 4},
      {"unsupported codec", MakeError<ErrUnsupportedCodec>("zip", "ppmd"), 4},
      {"needs seek", ErrNeedsSeek, 4},
      {"needs scan", ErrNeedsScan, 4},
      {"missing volume", ErrMissingVolume, 4},
      {"no space before not-exist", Errorf("%w: %w", missing, no_space), 7},
      {"not exist", missing, 3},
      {"permission", denied, 3},
      {"other", Errorf("something else"), 7},
      {"the archive's own file refused a write", OutputError(NewSysError("write", "x.zip", kDiskFull)), 7},
  };
  for (const auto& c : cases) EXPECT_EQ(exitFor(c.err), c.want) << c.why;
}

// Lack of space is told apart whether the free-space check refused the run
// or the system refused a write to the output or to a spill file.
TEST(IsNoSpace, TheCheckAndTheSystemsRefusals) {
  // A disk-full or file-too-large system error counts as lack of space wherever it occurs, and so
  // does the free-space check's refusal. Another write error, or the bare output-failed error,
  // does not.
  const struct {
    const char* why;
    Error err;
    bool want;
  } cases[] = {
      {"free-space check", Errorf("x: %w", MakeError<vfs::ErrNoSpace>("d", 10, 1, 1)), true},
      {"disk full on a spill file", OutputError(NewSysError("write", "s.quorvelin-tmp", kDiskFull)), true},
      {"file size limit", NewEntryError("a", "write", NewSysError("write", "x.zip", kTooLarge)), true},
      {"other write failure", OutputError(NewSysError("write", "x.zip", kIOFailure)), false},
      {"an output failure alone", ErrOutputFailed, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNoSpace(c.err), c.want) << c.why;
}

TEST(AllPasswordFailures, OnlyWhenEveryListedFailureIsAPasswordOne) {
  const Error wrong = NewEntryError("a", "read", ErrWrongPassword);
  const Error required = NewEntryError("b", "open", Errorf("x: %w", ErrPasswordRequired));
  const Error corrupt = NewEntryError("c", "crc", ErrCorrupt);
  using Errors = std::vector<Error>;
  // An empty list never counts. Every item must be an entry error whose cause is a password error.
  // With a non-zero second argument, the same list gives false.
  EXPECT_FALSE(allPasswordFailures(Errors{}, 0));
  EXPECT_TRUE(allPasswordFailures(Errors{wrong, required}, 0));
  EXPECT_FALSE(allPasswordFailures(Errors{wrong, required}, 1));
  EXPECT_FALSE(allPasswordFailures(Errors{wrong, corrupt}, 0));
  EXPECT_FALSE(allPasswordFailures(Errors{ErrWrongPassword}, 0));  // not an entry error
  // The engine's result records hold the entry errors themselves.
  using Entries = std::vector<ErrEntry>;
  // The overload over ErrEntry records follows the same rule.
  EXPECT_FALSE(allPasswordFailures(Entries{}, 0));
  EXPECT_TRUE(allPasswordFailures(Entries{ErrEntry("a", "test", ErrWrongPassword)}, 0));
  EXPECT_FALSE(allPasswordFailures(Entries{ErrEntry("a", "test", ErrWrongPassword), ErrEntry("b", "test", ErrCorrupt)}, 0));
}

}  // namespace
}  // namespace qv::qvl
