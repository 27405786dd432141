#include "quorvelin/list_run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/scope.h"
#include "base/version.h"
#include "quorvelin/list_actions.h"
#include "quorvelin/list_desktop_win32.h"
#include "quorvelin/list_open.h"
#include "quorvelin/list_run_parts.h"
#include "quorvelin/list_window_port_win32.h"
#include "quorvelin/search_delay.h"
#include "vfs/fs.h"
#include "winui/dialogs.h"
#include "winui/list_window.h"
#include "winui/window.h"

namespace qv::quorvelin {
namespace {

// Prompts at opening have no owner: the list window does not exist yet.
class ownerlessPrompt : public listPrompt {
 public:
  std::optional<Secret> AskPassword(const std::string& title, const std::string& message) override {
    return winui::AskPassword(nullptr, title, message);
  }
};

void errorBox(const std::string& text) { winui::MessageBox(kProductName, text, winui::MessageKind::kError); }

winui::Chrome listChrome() {
  winui::Chrome chrome;
  chrome.Search = true;
  for (const listEncoding& e : listEncodings()) chrome.Encodings.push_back(e.Label);
  chrome.Status = true;
  for (const listTool& t : listTools()) chrome.Tools.push_back({t.Label, 0, t.NeedsSelection});
  chrome.Folders = true;
  return chrome;
}

}  // namespace

int runList(const Context& ctx, std::string_view path) {
  ownerlessPrompt prompt;
  listedArchive listed = openAndList(ctx, path, prompt, registryOpener());
  if (!listed.reader) {
    if (!listed.failure.empty()) errorBox(listed.failure);
    return listed.exit;
  }

  win32ListWindowPort port;
  listView view(port, newListModel(listed.entries, listed.info), std::string(path), std::move(listed.reader),
                std::move(listed.password), listed.hasPassword);
  // Every way out from here: the opened members' folder first (a program
  // may still hold files in it; what stays, stays), then the archive, and
  // the password is wiped.
  ScopeExit cleanup([&view] {
    removeTempFolder(vfs::Default(), view.temp());
    view.closeReader();
    view.ClearPassword();
  });

  auto rows = std::make_shared<listRows>();
  rows->Attach(&view);
  Result<winui::ListWindowPtr> made = winui::NewArchiveListWindow(
      listTitle(path), kListWindowWidth, kListWindowHeight, listColumns(), rows, listChrome());
  if (!made.ok()) {
    errorBox(windowFailedText(made.error()));
    return 3;
  }
  winui::ListWindowPtr lw = std::move(made.value());
  winui::ListWindow* raw = lw.get();
  port.Attach(lw);
  std::unique_ptr<listDesktop> desk = NewListDesktop(lw);
  listView* v = &view;
  listDesktop* d = desk.get();

  raw->OnColumnClick = [v](int col) { v->OnColumnClick(col); };
  raw->SetSortIndicator(0, false);
  raw->OnEncoding = [v](int index) { v->OnEncoding(index); };
  raw->OnSearch = [v](const std::string& text) { v->OnSearch(text); };
  raw->window().StartTimer(searchDelay::kTickPeriod, [v] { v->tick(); });
  // Set after the tree is built, so building it does not report its root.
  view.buildTree();
  raw->OnFolder = [v](const std::string& folder) { v->OnFolder(folder); };
  raw->OnTool = [v, d](int index) { onTool(*v, *d, index); };
  raw->OnActivate = [v, d](int row) { onActivate(*v, *d, row); };
  raw->window().AcceptDroppedFiles([v, d](const std::vector<std::string>& paths) { dropFiles(*v, *d, paths); });
  raw->OnSelectionChange = [raw] { raw->UpdateToolState(); };

  view.redraw();
  raw->UpdateToolState();
  raw->window().Show();
  raw->FocusList();
  // From inside the loop, over the painted list, like the actions' boxes.
  raw->window().Post([v, d] { announceDamage(*v, *d); });
  winui::Run();
  // A quit message from elsewhere ends Run with the window still up; its
  // callbacks point at this frame, so it goes now.
  if (raw->window().Alive()) raw->window().Close();
  return 0;
}

}  // namespace qv::quorvelin
