// qvl a / qvl d: add to or delete from an existing archive. Both rewrite the
// whole archive through the engine's update, which replaces the old file
// only when everything succeeded.
#include "app/options.h"
#include "app/update.h"
#include "qvl/commands.h"
#include "qvl/common.h"
#include "qvl/engine_report.h"
#include "qvl/exit_codes.h"
#include "qvl/usage.h"
#include "qvl/write_flags.h"

namespace qv::qvl {

namespace {

// The members a dry run found it would drop, one a line, so that the user
// sees which of several alike names the real run takes.
void listMembers(ui& u, const char* what, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  u.printf("  %s %s개:\n", what, comma(static_cast<int>(paths.size())));
  for (const std::string& path : paths) u.printf("    %q\n", path);
}

int updateOne(const Context& ctx, ui& u, const std::string& archive_path, bool del, app::UpdateOptions opts) {
  const std::string label = baseName(archive_path);
  const bool dry_run = opts.DryRun;
  const stopwatch clock;
  auto [res, err] = withProgress(u, label, entryStyle::update, opts,
                                 [&](app::UpdateOptions& o) { return app::Update(ctx, archive_path, std::move(o)); });
  const auto elapsed = clock.elapsed();

  u.emit(doneJSON(writeDone(res, err, elapsed)));
  if (err) {
    u.errorf("%s: %v\n", label, stoppedBy(ctx, err));
    if (res.Canceled) return kExitCanceled;
    if (Is(err, app::ErrNothingToDo) || Is(err, app::ErrNoInput) || Is(err, app::ErrSameName)) return kExitInput;
    return exitFor(err);
  }
  if (dry_run) {
    u.printf("%s (%s) — 실제로 쓰지 않음\n", res.Path, res.Format);
    u.printf("  남김 %s개, 지움 %s개, 교체 %s개\n", comma(res.Kept), comma(res.Removed), comma(res.Replaced));
    listMembers(u, "지울 항목", res.RemovedPaths);
    listMembers(u, "새 것으로 바꿀 항목", res.ReplacedPaths);
    return kExitOK;
  }
  u.printf("%s (%s) — %s\n", res.Path, res.Format, del ? "지웠습니다" : "담았습니다");
  u.printf("  남김 %s개, 새로 담음 %s개, 지움 %s개, 교체 %s개 → %s, %s\n", comma(res.Kept), comma(res.Added),
           comma(res.Removed), comma(res.Replaced), humanBytes(res.ArchiveSize), shortDuration(elapsed));
  if (res.Tested) u.printf("  무결성 검사: 이상 없음\n");
  if (!res.FileNote.empty()) u.errorf("%s: 경고: %s\n", label, res.FileNote);
  if (!res.Undecoded.empty()) {
    // Copied as stored; the test could not read them without a password or
    // a decoder for their method.
    u.printf("  검사하지 못한 항목 %s개 (암호가 걸렸거나 풀 수 없는 압축 방식, 저장된 그대로 옮겼다):\n",
             comma(static_cast<int>(res.Undecoded.size())));
    for (const std::string& name : res.Undecoded) u.printf("    %q\n", name);
  }
  if (res.Partial()) {
    if (res.Skipped > 0) u.printf("  건너뜀 %d개\n", res.Skipped);
    if (res.Failed > 0) u.printf("  실패 %d개\n", res.Failed);
    if (res.MoreErrors > 0) u.printf("  (오류 %d건은 표시하지 않았습니다)\n", res.MoreErrors);
    return kExitPartial;
  }
  return kExitOK;
}

int runUpdate(const Context& ctx, const Args& args, Console& c, bool del) {
  const std::string usage = del ? deleteUsage() : addUsage();
  flagSet f;
  addWriteFlags(f);
  f.OptString("password", "p");
  f.String("password-file");
  addGlobalFlags(f);
  if (Error err = f.Parse(args)) {
    writeErr(c, EscapeControls(err.Message()) + "\n\n" + usage + "\n");
    return kExitUsage;
  }
  ui u(c, f);
  const Args& pos = f.Pos();
  if (pos.empty()) {
    writeErr(c, "갱신할 아카이브 경로를 지정해야 한다.\n" + usage + "\n");
    return kExitUsage;
  }
  if (pos.size() > 1) {
    std::string extra;
    for (size_t i = 1; i < pos.size(); ++i) extra += (i > 1 ? " " : "") + pos[i];
    writeErr(c, Sprintf("아카이브는 하나만 지정한다 (%q 도 함께 왔다).\n", pos[1]) + "나머지는 `--` 뒤에 둔다:\n  qvl " +
                    (del ? "d" : "a") + " " + EscapeControls(pos[0]) + " -- " + EscapeControls(extra) + "\n");
    return kExitUsage;
  }
  if (f.Seen("password") || f.Seen("password-file")) {
    writeErr(c,
             "-p / --password-file: 암호 아카이브 갱신은 아직 되지 않는다.\n"
             "  갱신은 아카이브를 다시 쓰는 방식이라, 지금 하면 암호가 풀린 아카이브가 된다.\n"
             "  풀었다가 다시 만든다: qvl x <아카이브> -p=<암호> 뒤에 qvl c\n");
    return kExitUnsupported;
  }
  app::UpdateOptions opts = app::DefaultUpdateOptions();
  if (int code = applyWriteFlags(f, c, opts); code != kExitOK) return code;
  if (int code = applyOnError(f, c, opts); code != kExitOK) return code;
  std::vector<std::string> paths;
  if (int code = collectPaths(f, c, paths); code != kExitOK) return code;
  if (paths.empty()) {
    writeErr(c, std::string(del ? "지울 아카이브 내부 경로를 지정해야 한다.\n" : "담을 경로를 지정해야 한다.\n") +
                    usage + "\n");
    return kExitUsage;
  }
  (del ? opts.Remove : opts.Inputs) = std::move(paths);
  return updateOne(ctx, u, pos[0], del, std::move(opts));
}

}  // namespace

int cmdAdd(const Context& ctx, const Args& args, Console& c) { return runUpdate(ctx, args, c, false); }
int cmdDelete(const Context& ctx, const Args& args, Console& c) { return runUpdate(ctx, args, c, true); }

}  // namespace qv::qvl
