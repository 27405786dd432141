// qvl t: tests one or more archives by reading every chosen member to its
// end (or, with --quick, only the structure).
#include <algorithm>

#include "app/options.h"
#include "app/verify.h"
#include "qvl/commands.h"
#include "qvl/common.h"
#include "qvl/engine_report.h"
#include "qvl/exit_codes.h"
#include "qvl/list_format.h"

namespace qv::qvl {

namespace {

constexpr const char* kTestUsage = "사용법: qvl t [옵션] <아카이브...>";

// Verifies one archive under the progress display, fills a done record, reports notes and prints a
// summary, returning the archive's exit code.
int verifyOne(const Context& ctx, ui& u, const std::string& path, app::VerifyOptions& opts) {
  const std::string label = baseName(path);
  const stopwatch clock;
  auto [res, err] = withProgress(u, label, entryStyle::test, opts,
                                 [&](app::VerifyOptions& o) { return app::VerifyPath(ctx, path, o); });

  doneRecord done;
  // skipped is always 0 for a test, and any failed member makes the status partial.
  done.status = err ? "error" : res.Failed > 0 ? "partial" : "ok";
  done.ok = res.OK;
  done.failed = res.Failed;
  done.skipped = 0;
  done.bytes = res.Bytes;
  done.elapsed = clock.elapsed();
  done.workers = res.Workers;
  done.unchecked = res.Unchecked;
  done.notes = res.ArchiveNotes;
  tellArchiveNotes(u, label, res.ArchiveNotes);
  if (err) {
    u.errorf("%s: %v\n", label, stoppedBy(ctx, err));
    u.emit(doneJSON(done));
    // On error, exitFor alone chooses the code.
    return exitFor(err);
  }
  u.emit(doneJSON(done));
  u.printf("%s  %s\n", label, formatSummary(res.Format));
  u.printf("  %s: 항목 %s개, %s, %s (워커 %d)\n", opts.Quick ? "구조만 검사 (--quick)" : "전체 해제 검증",
           comma(res.Items), humanBytes(res.Bytes), shortDuration(done.elapsed), res.Workers);
  tellUnchecked(u, res.Unchecked);
  // With no failed members, the exit is kExitOK.
  if (res.Failed < 1) {
    u.printf("  이상 없음\n");
    return kExitOK;
  }
  u.printf("  실패 %d개\n", res.Failed);
  if (res.MoreErrors > 0) u.printf("  (오류 %d건은 표시하지 않았습니다)\n", res.MoreErrors);
  // If all errors, counted ones included, are password failures, the exit is kExitPassword;
  // otherwise it is kExitCorrupt.
  return allPasswordFailures(res.Errors, res.MoreErrors) ? kExitPassword : kExitCorrupt;
}

}  // namespace

// Parses the flags, builds one VerifyOptions and tests each archive in turn. The exit is the
// largest numeric code across the archives.
int cmdVerify(const Context& ctx, const Args& args, Console& c) {
  flagSet f;
  f.OptString("password", "p");
  f.String("password-file");
  f.String("name-encoding");
  f.Bool("deep");
  f.Bool("quick");
  f.String("on-error");
  addGlobalFlags(f);
  if (Error err = f.Parse(args)) {
    writeErr(c, Sprintf("%s\n\n%s\n", EscapeControls(err.Message()), kTestUsage));
    return kExitUsage;
  }
  if (f.Pos().empty()) {
    writeErr(c, Sprintf("검사할 아카이브를 지정해야 한다.\n%s\n", kTestUsage));
    return kExitUsage;
  }
  auto [encoding, enc_code] = resolveEncoding(f, c);
  if (enc_code != 0) return enc_code;
  auto [password, pw_code] = resolvePassword(f, c);
  if (pw_code != 0) return pw_code;

  app::VerifyOptions opts;
  // Errors are skipped by default; only the exact word "abort" switches this, and any other
  // --on-error value is accepted and leaves kSkip.
  opts.OnError = archive::ErrorAction::kSkip;
  opts.NameEncoding = encoding;
  opts.Password = std::move(password);  // the one buffer; it wipes itself
  opts.Select = f.Rest();
  opts.Quick = f.Truthy("quick");
  opts.Threads = resolveThreads(f);
  opts.MemoryBudget = f.Bytes("memory", 0);
  if (f.Str("on-error") == "abort") opts.OnError = archive::ErrorAction::kAbort;

  ui u(c, f);
  int code = kExitOK;
  for (const std::string& path : f.Pos()) {
    code = std::max(code, verifyOne(ctx, u, path, opts));
    // Cancellation stops before the next archive and exits kExitCanceled, whatever the earlier
    // codes were.
    if (ctx.Done()) return kExitCanceled;
  }
  return code;
}

}  // namespace qv::qvl
