// qvl c: one new archive from files and folders.
#include <string_view>

#include "app/create.h"
#include "app/options.h"
#include "qvl/commands.h"
#include "qvl/common.h"
#include "qvl/engine_report.h"
#include "qvl/exit_codes.h"
#include "qvl/usage.h"
#include "qvl/write_flags.h"

namespace qv::qvl {

namespace {

// One row per group of options that cmdCreate declares but will not act on. options holds the flag
// names tested with Seen, and flag, what and plan are the three texts placed in the refusal
// message.
struct refusal {
  std::vector<std::string_view> options;
  const char* flag;
  const char* what;
  const char* plan;
};

// Rows are checked in this order, so messages come out in this order. password and password-file
// share one row, so giving both produces a single message.
const refusal kRefusals[] = {
    {{"password", "password-file"}, "-p / --password-file", "암호 아카이브 만들기", "ZipCrypto/AES 는 M2"},
    {{"encrypt"}, "--encrypt", "암호화 방식 지정", "M2"},
    {{"encrypt-names"}, "--encrypt-names", "파일명 암호화", "7z 전용, M4"},
    {{"volume"}, "-v / --volume", "분할 압축", "M2"},
    {{"solid"}, "--solid", "솔리드 블록 크기", "7z 쓰기와 함께, M4"},
    {{"exclude-from"}, "--exclude-from", ".gitignore 문법 제외 목록", "미정"},
    {{"update"}, "--update", "기존 아카이브에 추가·갱신", "qvl a 와 함께"},
};

// Writes one message for each row whose option was given, then one pointer line after all of them.
// Every refused option is reported in one run before the command stops. Returns kExitOK when no
// row matched, else kExitUnsupported.
int rejectUnimplemented(const flagSet& f, Console& c) {
  bool any = false;
  for (const refusal& r : kRefusals) {
    bool seen = false;
    // seen stays true once any name in the row has been given.
    for (std::string_view name : r.options) seen = seen || f.Seen(name);
    if (!seen) continue;
    writeErr(c, Sprintf("%s (%s)는 아직 구현되지 않았습니다. (계획: %s)\n", r.flag, r.what, r.plan));
    any = true;
  }
  if (!any) return kExitOK;
  writeErr(c, "  현재 상태와 계획: docs/10-roadmap.md\n");
  return kExitUnsupported;
}

// --dict is parsed as a size but only triggers this two-line warning; the run goes on without it.
void warnUnusedCodecFlags(ui& u, const flagSet& f) {
  if (!f.Seen("dict")) return;
  u.errorf("--dict 는 지금 쓸 수 있는 코덱이 쓰지 않습니다. 무시합니다.\n");
  u.errorf("  사전·창 크기를 지정할 수 있는 코덱(lzma2, zstd 세부 설정)은 M2 입니다.\n");
}

// Runs one creation under the progress display, emits the done record, prints a summary and maps
// the outcome to an exit code.
int createOne(const Context& ctx, ui& u, const std::string& out, app::CreateOptions opts) {
  const std::string label = baseName(out);
  // Read here, before opts is handed to withProgress, whose callback moves its options into
  // app::Create.
  const bool dry_run = opts.DryRun;
  const stopwatch clock;
  auto [res, err] = withProgress(u, label, entryStyle::create, opts,
                                 [&](app::CreateOptions& o) { return app::Create(ctx, out, std::move(o)); });
  const auto elapsed = clock.elapsed();

  // The done record is emitted on success and failure alike, before any summary text.
  u.emit(doneJSON(writeDone(res, err, elapsed)));
  if (err) {
    u.errorf("%s: %v\n", label, stoppedBy(ctx, err));
    // Cancellation is tested first, so a canceled run exits kExitCanceled even when err is an
    // input error. ErrNoInput and ErrSameName give kExitInput, and anything else goes through
    // exitFor.
    if (res.Canceled) return kExitCanceled;
    if (Is(err, app::ErrNoInput) || Is(err, app::ErrSameName)) return kExitInput;
    return exitFor(err);
  }
  // A dry run prints only what would be written and exits kExitOK even when members were skipped.
  if (dry_run) {
    u.printf("%s (%s) — 실제로 쓰지 않음\n", res.Path, res.Format);
    u.printf("  파일 %s개, 폴더 %s개, %s\n", comma(res.Files), comma(res.Dirs), humanBytes(res.Bytes));
    if (res.Skipped > 0) u.printf("  건너뜀 %d개\n", res.Skipped);
    return kExitOK;
  }
  u.printf("%s\n", res.Path);
  u.printf("  파일 %s개, 폴더 %s개, %s → %s (%.0f%% 절약), %s\n", comma(res.Files), comma(res.Dirs),
           humanBytes(res.Bytes), humanBytes(res.ArchiveSize), res.Ratio() * 100, shortDuration(elapsed));
  if (res.Tested) u.printf("  무결성 검사: 이상 없음\n");
  if (res.Canceled) u.printf("  무결성 검사: 취소해서 하지 않았습니다\n");
  // A partial result returns kExitPartial even if the run was also canceled.
  if (res.Partial()) {
    if (res.Skipped > 0) u.printf("  건너뜀 %d개\n", res.Skipped);
    if (res.Failed > 0) u.printf("  실패 %d개\n", res.Failed);
    if (res.MoreErrors > 0) u.printf("  (오류 %d건은 표시하지 않았습니다)\n", res.MoreErrors);
    return kExitPartial;
  }
  return res.Canceled ? kExitCanceled : kExitOK;
}

}  // namespace

// The refused options are still declared, so Parse accepts them and rejectUnimplemented can name
// them instead of a generic parse error.
int cmdCreate(const Context& ctx, const Args& args, Console& c) {
  flagSet f;
  addWriteFlags(f);
  f.String("format", "f");
  f.Size("dict");
  f.String("solid");
  f.OptString("password", "p");
  f.String("password-file");
  f.String("encrypt");
  f.Bool("encrypt-names");
  f.Size("volume", "v");
  f.String("exclude-from");
  f.Bool("update");
  f.Bool("yes");
  addGlobalFlags(f);
  if (Error err = f.Parse(args)) {
    writeErr(c, EscapeControls(err.Message()) + "\n\n" + createUsage() + "\n");
    return kExitUsage;
  }
  ui u(c, f);
  const Args& pos = f.Pos();
  if (pos.empty()) {
    writeErr(c, "만들 아카이브 경로를 지정해야 한다.\n" + createUsage() + "\n");
    return kExitUsage;
  }
  // Only one positional is allowed. For `qvl c out.zip a b`, pos[1] is "a" and extra becomes "a
  // b", which is echoed in the suggested `--` form.
  if (pos.size() > 1) {
    std::string extra;
    for (size_t i = 1; i < pos.size(); ++i) extra += (i > 1 ? " " : "") + pos[i];
    writeErr(c, Sprintf("출력 아카이브는 하나만 지정한다 (%q 도 함께 왔다).\n", pos[1]) +
                    "입력 경로는 `--` 뒤에 둔다:\n  qvl c out.zip -- " + EscapeControls(extra) + "\n");
    return kExitUsage;
  }
  // Refusals are checked before any option is applied to opts.
  if (int code = rejectUnimplemented(f, c); code != kExitOK) return code;

  app::CreateOptions opts = app::DefaultCreateOptions();
  opts.Format = f.Str("format");
  opts.Overwrite = f.Truthy("yes");
  if (int code = applyWriteFlags(f, c, opts); code != kExitOK) return code;
  if (int code = collectPaths(f, c, opts.Inputs); code != kExitOK) return code;
  if (int code = applyOnError(f, c, opts); code != kExitOK) return code;
  // Inputs is filled by collectPaths, so the emptiness check must come after it.
  if (opts.Inputs.empty()) {
    writeErr(c, "압축할 경로를 지정해야 한다.\n" + createUsage() + "\n");
    return kExitUsage;
  }
  // The --dict warning is given only once every check has passed.
  warnUnusedCodecFlags(u, f);
  return createOne(ctx, u, pos[0], std::move(opts));
}

}  // namespace qv::qvl
