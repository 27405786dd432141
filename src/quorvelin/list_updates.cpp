// The list window's changing actions: add, drop and delete rewrite the
// archive through the engine's update, with the window's reader closed
// meanwhile and the archive opened again afterwards.
#include <memory>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "base/version.h"
#include "quorvelin/error_texts.h"
#include "quorvelin/list_actions.h"
#include "quorvelin/list_actions_internal.h"
#include "quorvelin/list_texts.h"
#include "quorvelin/number_texts.h"

namespace qv::quorvelin {
namespace detail {
void addFiles(listView& view, listDesktop& desk) {
  const openFilesAnswer answer = desk.AskOpenFiles("아카이브에 담을 파일 고르기 · 다온함");
  if (answer.Err) {
    desk.ShowBox(kProductName, "파일을 고르지 못했습니다.\n\n" + errorText(answer.Err), kBoxError);
    return;
  }
  if (!answer.OK || answer.Paths.empty()) return;
  app::UpdateOptions o = app::DefaultUpdateOptions();
  o.Inputs = answer.Paths;
  runUpdate(view, desk, "파일 " + comma(static_cast<int64_t>(answer.Paths.size())) + "개를 담는 중", std::move(o));
}

void deleteSelected(listView& view, listDesktop& desk) {
  const selection sel = selectedPaths(view);
  if (sel.paths.empty()) {
    view.window().SetStatus("지울 항목을 먼저 고르세요.");
    return;
  }
  const std::string what =
      sel.paths.size() == 1 ? sel.paths.front()
                            : sel.paths.front() + " 외 " + comma(static_cast<int64_t>(sel.paths.size() - 1)) + "개";
  if (!desk.Confirm("삭제 · 다온함", what + " 을(를) 아카이브에서 지웁니다.\n\n되돌릴 수 없습니다. 계속할까요?")) {
    return;
  }
  app::UpdateOptions o = app::DefaultUpdateOptions();
  // The paths exactly as the reader listed them: the update reads the names
  // the same way, and exact paths keep their white space.
  o.RemoveExact = sel.paths;
  runUpdate(view, desk, "항목 " + comma(static_cast<int64_t>(sel.paths.size())) + "개를 지우는 중", std::move(o));
}

app::UpdateResult runUpdate(listView& view, listDesktop& desk, const std::string& action, app::UpdateOptions options) {
  const std::string label = baseName(view.archivePath());
  // The engine replaces the archive file, which an open reader would hold.
  view.closeReader();
  auto result = std::make_shared<app::UpdateResult>();
  auto mu = std::make_shared<std::mutex>();
  Engine& engine = desk.engine();
  const std::string archive_path = view.archivePath();
  desk.RunModalJob(label, action,
                   [result, mu, &engine, archive_path, options, label](JobWindow&, const Context& ctx,
                                                                      archive::ProgressSink progress) {
                     app::UpdateOptions o = options;
                     o.Progress = std::move(progress);
                     auto [r, err] = engine.Update(ctx, archive_path, std::move(o));
                     {
                       std::lock_guard lock(*mu);
                       *result = r;
                     }
                     return updateOutcome(label, err, r);
                   });
  app::UpdateResult r;
  {
    std::lock_guard lock(*mu);
    r = *result;
  }
  if (Error err = reopenArchive(view, desk)) {
    desk.ShowBox(kProductName, Sprintf("%s 을(를) 다시 열지 못했습니다.\n\n%v", label, errorText(err)), kBoxError);
    return r;
  }
  const std::string notice = updateNotice(r);
  if (!notice.empty()) view.window().SetStatus(notice);
  return r;
}

Error reopenArchive(listView& view, listDesktop& desk) {
  archive::ReadOptions ro;
  if (view.hasPassword()) ro.Password = view.password();
  const Context ctx = Context::Background();
  Result<archive::ReaderPtr> reader = desk.engine().Open(ctx, view.archivePath(), std::move(ro));
  if (!reader.ok()) return reader.error();
  Result<archive::EntryList> entries = (*reader)->Entries(ctx);
  if (!entries.ok()) {
    (void)(*reader)->Close();
    return entries.error();
  }
  const archive::FormatInfo info = (*reader)->Format();
  view.closeReader();
  view.setReader(std::move(*reader));
  view.model().Reload(std::move(*entries), info);
  // Rebuilding the tree selects its root: the list shows the top folder.
  view.buildTree();
  view.redraw();
  view.window().UpdateToolState();
  return Error();
}

}  // namespace detail

void dropFiles(listView& view, listDesktop& desk, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  // A dry run on the UI thread, with the list's reader still open: only to
  // learn whether the drop would replace members.
  app::UpdateOptions dry = app::DefaultUpdateOptions();
  dry.Inputs = paths;
  dry.DryRun = true;
  auto [plan, err] = desk.engine().Update(Context::Background(), view.archivePath(), std::move(dry));
  if (!err && plan.Replaced > 0) {
    const std::string text = "아카이브에 이미 있는 항목 " + comma(plan.Replaced) + "개가 새 것으로 바뀝니다.\n\n계속할까요?";
    if (!desk.Confirm("덮어쓰기 · 다온함", text)) return;
  }
  app::UpdateOptions o = app::DefaultUpdateOptions();
  o.Inputs = paths;
  detail::runUpdate(view, desk, "끌어다 놓은 " + comma(static_cast<int64_t>(paths.size())) + "개를 담는 중",
                    std::move(o));
}

}  // namespace qv::quorvelin
