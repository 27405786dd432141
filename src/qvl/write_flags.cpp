/*
 * Registers the write options shared by create and add/delete, then reads them into an
 * app::CreateOptions record. addWriteFlags has to run on the flag set before it is parsed, and
 * applyWriteFlags, applyOnError and collectPaths read it afterwards. applyWriteFlags stops at the
 * first level or encoding failure and returns that code; the fields set before that point stay
 * set. The lock wait is not a flag: it comes from the environment or the built-in bound.
 */
#include "qvl/write_flags.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qvl/common.h"
#include "qvl/exit_codes.h"
#include "qvl/text.h"

namespace qv::qvl {

namespace {

// One day in milliseconds, 24*60*60*1000 = 86,400,000, worked out in int64_t.
constexpr int64_t kMaxLockWaitMs = int64_t{24} * 60 * 60 * 1000;

// QUORVELIN_LOCK_WAIT_MS: how long, in milliseconds, to wait for another
// program's lock on the archive instead of the built-in bound (a test that
// holds a lock need not wait the full bound). Anything but a plain
// non-negative number of at most a day leaves the bound as it is (a larger
// one would overflow the clock's arithmetic).
std::chrono::milliseconds lockWaitFromEnv() {
  const char* v = std::getenv("QUORVELIN_LOCK_WAIT_MS");
  if (v == nullptr) return app::kLockWaitLimit;
  const std::string_view text(v);
  int64_t ms = 0;
  // from_chars takes no leading blanks or '+'. "1500" gives 1500 ms. "15x" stops before the end
  // and fails the end check. "-5" parses but fails ms < 0. An empty value or one too large for
  // int64_t sets ec. Every failure keeps app::kLockWaitLimit.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms < 0 || ms > kMaxLockWaitMs) {
    return app::kLockWaitLimit;
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace

// Only registers names, with the one-letter alias where one is given; include and exclude are
// marked repeatable so Strs can return each occurrence.
void addWriteFlags(flagSet& f) {
  f.String("method", "m");
  f.String("level", "l");
  f.String("exclude", "x");
  f.Repeatable("exclude");
  f.String("include", "i");
  f.Repeatable("include");
  f.Bool("recurse", "r");
  f.Bool("no-recurse");
  f.String("store-ext");
  f.Bool("no-store-ext");
  f.String("name-encoding");
  f.Bool("follow-symlinks");
  f.Bool("no-follow-symlinks");
  f.Bool("keep-attrs");
  f.Bool("no-keep-attrs");
  f.String("base-dir");
  f.Bool("no-test");
  f.String("from-file");
  f.Bool("dry-run");
  f.String("on-error");
}

int applyWriteFlags(const flagSet& f, Console& c, app::CreateOptions& o) {
  o.Codec = f.Str("method");
  o.BaseDir = f.Str("base-dir");
  o.Include = f.Strs("include");
  o.Exclude = f.Strs("exclude");
  // The "no-" options can only switch a setting off. When one is absent, the record keeps the
  // value the caller already put there.
  if (f.Truthy("no-recurse")) o.Recurse = false;
  if (f.Truthy("no-follow-symlinks")) o.FollowSymlinks = false;
  if (f.Truthy("no-keep-attrs")) o.KeepAttrs = false;
  if (f.Truthy("no-test")) o.Test = false;
  o.DryRun = f.Truthy("dry-run");
  o.Threads = resolveThreads(f);
  o.MemoryBudget = f.Bytes("memory", 0);
  // Any level-resolution failure returns at once, after resolveLevel has written its message, with
  // Level, StoreExtensions and NameEncoding not yet filled.
  auto [level, level_code] = resolveLevel(f, c);
  if (level_code != 0) return level_code;
  o.Level = level;
  // Store is forced only when a level was actually given: "-l 0" replaces any --method with
  // "store", but a default level of 0 leaves Codec as read.
  if (level == 0 && f.Seen("level")) o.Codec = "store";
  if (const std::string list = f.Str("store-ext"); !list.empty()) o.StoreExtensions = splitList(list);
  // Runs after --store-ext, so giving both leaves an empty list rather than the given one.
  if (f.Truthy("no-store-ext")) o.StoreExtensions = std::vector<std::string>{};
  auto [encoding, enc_code] = resolveEncoding(f, c);
  if (enc_code != 0) return enc_code;
  o.NameEncoding = encoding;
  // Read on every call, so a change to QUORVELIN_LOCK_WAIT_MS between runs takes effect without a
  // new flag.
  o.LockWait = lockWaitFromEnv();
  return kExitOK;
}

int applyOnError(const flagSet& f, Console& c, app::CreateOptions& o) {
  std::string v = f.Str("on-error");
  // An absent --on-error means skip; only the exact lower-case words are accepted.
  if (v.empty()) v = "skip";
  if (v != "skip" && v != "abort") {
    writeErr(c, "--on-error 는 skip 또는 abort 여야 한다\n");
    return kExitUsage;
  }
  o.OnError = v == "abort" ? archive::ErrorAction::kAbort : archive::ErrorAction::kSkip;
  return kExitOK;
}

int collectPaths(const flagSet& f, Console& c, std::vector<std::string>& out) {
  // Positional arguments come first and the --from-file entries are appended after them. On a read
  // failure, out already holds the positional part when kExitInput is returned.
  out = f.Rest();
  if (const std::string list = f.Str("from-file"); !list.empty()) {
    Result<std::vector<std::string>> paths = readPathList(list);
    if (!paths) {
      writeErr(c, "--from-file: " + EscapeControls(paths.error().Message()) + "\n");
      return kExitInput;
    }
    out.insert(out.end(), paths->begin(), paths->end());
  }
  return kExitOK;
}

}  // namespace qv::qvl
