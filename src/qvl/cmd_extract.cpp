// qvl x: extracts one or more archives, one after another.
#include <algorithm>

#include "app/extract.h"
#include "app/layout.h"
#include "app/options.h"
#include "qvl/commands.h"
#include "qvl/common.h"
#include "qvl/conflict.h"
#include "qvl/engine_report.h"
#include "qvl/exit_codes.h"
#include "qvl/usage.h"

namespace qv::qvl {

namespace {

// Extracts one archive under the progress display, fills a done record, reports archive notes and
// prints a summary, returning that archive's exit code. opts is shared by reference across every
// archive of the command.
int extractOne(const Context& ctx, ui& u, const std::string& path, app::ExtractOptions& opts) {
  const std::string label = baseName(path);
  const stopwatch clock;
  // The record is handed over as the engine's own copy; the password in it
  // is a Secret, so that copy is wiped when the engine is done with it.
  auto [res, err] = withProgress(u, label, entryStyle::extract, opts,
                                 [&](app::ExtractOptions& o) { return app::ExtractPath(ctx, path, o); });

  doneRecord done;
  // error takes precedence over partial, and partial over ok.
  done.status = err ? "error" : res.Partial() ? "partial" : "ok";
  done.ok = res.Files;
  done.failed = res.Failed;
  done.skipped = res.Skipped;
  done.bytes = res.Bytes;
  done.elapsed = clock.elapsed();
  done.workers = res.Workers;
  done.unchecked = res.Unchecked;
  done.root = res.Root;
  done.layout = app::ToString(opts.Layout);
  done.rootNote = res.RootNote;
  done.notes = res.ArchiveNotes;
  tellArchiveNotes(u, label, res.ArchiveNotes);
  // On error, the record is emitted after the error line; on success, it is emitted before the
  // summary.
  if (err) {
    u.errorf("%s: %v\n", label, stoppedBy(ctx, err));
    u.emit(doneJSON(done));
    // A canceled run exits kExitCanceled; otherwise exitFor chooses the code.
    return res.Canceled ? kExitCanceled : exitFor(err);
  }
  u.emit(doneJSON(done));
  // A dry run reports the expected item count and root without writing, and exits kExitOK.
  if (opts.DryRun) {
    u.printf("%s → %s (예상 %d개 항목, 실제로 쓰지 않음)\n", label, res.Root, res.Items);
    if (!res.RootNote.empty()) u.printf("  %s\n", res.RootNote);
    return kExitOK;
  }
  u.printf("%s → %s\n", label, res.Root);
  if (!res.RootNote.empty()) u.printf("  %s\n", res.RootNote);
  u.printf("  파일 %s개, 폴더 %s개, %s, %s (워커 %d)\n", comma(res.Files), comma(res.Dirs), humanBytes(res.Bytes),
           shortDuration(done.elapsed), res.Workers);
  tellUnchecked(u, res.Unchecked);
  if (res.Partial()) {
    u.printf("  건너뜀 %d개, 실패 %d개\n", res.Skipped, res.Failed);
    if (res.MoreErrors > 0) u.printf("  (오류 %d건은 표시하지 않았습니다)\n", res.MoreErrors);
    // If every reported error, including the unshown ones counted by MoreErrors, is a password
    // failure, the exit is kExitPassword; otherwise it is kExitPartial.
    return allPasswordFailures(res.Errors, res.MoreErrors) ? kExitPassword : kExitPartial;
  }
  return kExitOK;
}

}  // namespace

// Parses the flags, builds one ExtractOptions for all archives, then extracts the archives in the
// order given.
int cmdExtract(const Context& ctx, const Args& args, Console& c) {
  flagSet f;
  f.String("output", "o");
  f.Bool("smart");
  f.Bool("into-dir");
  f.Bool("here");
  f.Bool("no-smart");
  f.Bool("flat");
  f.String("on-conflict");
  f.Bool("yes");
  f.String("on-error");
  f.String("name-encoding");
  f.OptString("password", "p");
  f.String("password-file");
  f.Bool("keep-broken");
  f.Bool("allow-bomb");
  f.Bool("no-motw");
  f.Bool("normalize-nfc");
  f.Bool("no-normalize-nfc");
  f.Bool("dry-run");
  addGlobalFlags(f);
  if (Error err = f.Parse(args)) {
    writeErr(c, EscapeControls(err.Message()) + "\n\n" + extractUsageLine() + "\n");
    return kExitUsage;
  }
  ui u(c, f);
  if (f.Pos().empty()) {
    writeErr(c, "해제할 아카이브를 지정해야 한다.\n" + extractUsageLine() + "\n");
    return kExitUsage;
  }
  app::ExtractOptions opts = app::DefaultExtractOptions();
  opts.Dest = f.Str("output");
  opts.Select = f.Rest();
  opts.Flat = f.Truthy("flat");
  opts.AllowBomb = f.Truthy("allow-bomb");
  opts.KeepBroken = f.Truthy("keep-broken");
  opts.DryRun = f.Truthy("dry-run");
  if (f.Truthy("no-motw")) opts.MotW = false;
  if (f.Truthy("no-normalize-nfc")) opts.NormalizeNFC = false;
  opts.Threads = resolveThreads(f);
  opts.MemoryBudget = f.Bytes("memory", 0);

  // Precedence is --here or --no-smart, then --into-dir, then smart. Giving both --here and
  // --into-dir yields kHere.
  if (f.Truthy("here") || f.Truthy("no-smart")) {
    opts.Layout = app::Layout::kHere;
  } else if (f.Truthy("into-dir")) {
    opts.Layout = app::Layout::kIntoDir;
  } else {
    opts.Layout = app::Layout::kSmart;
  }

  // An explicit --on-conflict wins, then --yes (overwrite). When stderr is not a terminal,
  // conflicts are skipped. Otherwise the default from DefaultExtractOptions stays.
  if (const std::string word = f.Str("on-conflict"); !word.empty()) {
    qv::Result<app::Conflict> policy = ParseConflict(word);
    if (!policy) {
      writeErr(c, EscapeControls(policy.error().Message()) + "\n");
      return kExitUsage;
    }
    opts.OnConflict = policy.value();
  } else if (f.Truthy("yes")) {
    opts.OnConflict = app::Conflict::kOverwrite;
  } else if (!c.errIsTTY) {
    opts.OnConflict = app::Conflict::kSkip;
  }

  std::string on_error = f.Str("on-error");
  // An empty value means skip; any word other than skip or abort is a usage error.
  if (on_error.empty()) on_error = "skip";
  if (on_error != "skip" && on_error != "abort") {
    writeErr(c, "--on-error 는 skip 또는 abort 여야 한다\n");
    return kExitUsage;
  }
  opts.OnError = on_error == "abort" ? archive::ErrorAction::kAbort : archive::ErrorAction::kSkip;

  // A nonzero code from either resolver is returned as it stands, before any archive is opened.
  auto [encoding, enc_code] = resolveEncoding(f, c);
  if (enc_code != 0) return enc_code;
  opts.NameEncoding = encoding;
  auto [password, pw_code] = resolvePassword(f, c);
  if (pw_code != 0) return pw_code;
  // The command's one buffer from here on; it wipes itself on every way out.
  opts.Password = std::move(password);

  // The command exits with the largest numeric code of its archives; for example, one kExitOK and
  // one kExitPartial give kExitPartial.
  int code = kExitOK;
  for (const std::string& path : f.Pos()) {
    code = std::max(code, extractOne(ctx, u, path, opts));
    // Cancellation is checked after each archive. The remaining archives are not started, and
    // kExitCanceled replaces any earlier code.
    if (ctx.Done()) return kExitCanceled;
  }
  return code;
}

}  // namespace qv::qvl
