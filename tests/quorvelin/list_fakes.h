// Test doubles for the list window's actions: a list window that records
// what the controller and the actions do to it, a desktop that answers its
// questions from a script and runs modal jobs through the real runner on a
// fake progress window, an engine that records every record handed to it
// before the real engine runs it, and a file system whose temporary folder
// is the test's own.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "archive/builtins.h"
#include "archive/detect.h"
#include "base/format.h"
#include "quorvelin/list_actions.h"
#include "quorvelin/list_controller.h"
#include "fake_window.h"

namespace qv::quorvelin::testing {

// The built-in formats, registered once for the whole test binary.
inline void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] { archive::RegisterBuiltins(); });
}

class recordingListWindow final : public listWindowPort {
 public:
  void SetCount(int rows) override { note("count " + std::to_string(rows)); }
  void SetStatus(const std::string& text) override {
    status = text;
    note("status " + text);
  }
  void SetSortIndicator(int col, bool desc) override { note(Sprintf("sort %d %v", col, desc)); }
  void RedrawAll() override { note("redraw"); }
  void SetFolders(const std::string& rootLabel, const folderNode&) override { note("folders " + rootLabel); }
  bool SelectFolderPath(const std::string& path) override {
    note("select " + path);
    return false;
  }
  std::vector<int> SelectedRows() const override { return selected; }
  void UpdateToolState() override { note("tools"); }

  void note(std::string s) { calls.push_back(std::move(s)); }
  bool has(const std::string& s) const {
    for (const auto& c : calls) {
      if (c == s) return true;
    }
    return false;
  }

  std::vector<std::string> calls;
  std::vector<int> selected;
  std::string status;
};

// The real engine, with every call and record kept; each call can be
// replaced by a test.
class recordingEngine final : public Engine {
 public:
  Result<archive::ReaderPtr> Open(const Context& ctx, std::string_view path, archive::ReadOptions o) override {
    record("open " + std::string(path) + (o.NameEncoding.empty() ? "" : " as " + o.NameEncoding));
    if (open) return open(ctx, path, o);
    return RealEngine().Open(ctx, path, std::move(o));
  }
  Result<bool> PasswordNeeded(const Context& ctx, archive::Reader& r) override {
    record("probe");
    if (probe) return probe();
    return RealEngine().PasswordNeeded(ctx, r);
  }
  // The list window never creates an archive.
  std::pair<app::CreateResult, Error> Create(const Context&, std::string_view out, app::CreateOptions) override {
    record("create " + std::string(out));
    return {{}, NewError("recordingEngine: Create")};
  }
  std::pair<app::ExtractResult, Error> ExtractPath(const Context& ctx, std::string_view path,
                                            app::ExtractOptions o) override {
    record("extract " + std::string(path));
    {
      std::lock_guard lock(mu);
      extracts.push_back(o);
    }
    return RealEngine().ExtractPath(ctx, path, std::move(o));
  }
  std::pair<app::VerifyResult, Error> VerifyPath(const Context& ctx, std::string_view path,
                                                 app::VerifyOptions o) override {
    record("verify " + std::string(path));
    {
      std::lock_guard lock(mu);
      verifies.push_back(o);
    }
    return RealEngine().VerifyPath(ctx, path, std::move(o));
  }
  std::pair<app::UpdateResult, Error> Update(const Context& ctx, std::string_view path,
                                             app::UpdateOptions o) override {
    record(std::string(o.DryRun ? "dry run " : "update ") + std::string(path));
    {
      std::lock_guard lock(mu);
      updates.push_back(o);
    }
    if (update) return update(ctx, path, o);
    return RealEngine().Update(ctx, path, std::move(o));
  }

  void record(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }

  std::function<Result<archive::ReaderPtr>(const Context&, std::string_view, archive::ReadOptions&)> open;
  std::function<Result<bool>()> probe;
  std::function<std::pair<app::UpdateResult, Error>(const Context&, std::string_view, app::UpdateOptions&)> update;

  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<app::ExtractOptions> extracts;
  std::vector<app::VerifyOptions> verifies;
  std::vector<app::UpdateOptions> updates;
};

// The real file system with the test's folder as the temporary folder and
// random numbers a test may choose.
class tempRootFS final : public vfs::FileSystem {
 public:
  explicit tempRootFS(std::string temp) : temp_(std::move(temp)) {}

  Result<vfs::FilePtr> Open(const std::string& p, vfs::OpenMode m, uint32_t perm) override {
    return base_.Open(p, m, perm);
  }
  Result<vfs::FileInfo> Stat(const std::string& p) override { return base_.Stat(p); }
  Result<vfs::FileInfo> Lstat(const std::string& p) override { return base_.Lstat(p); }
  Result<std::vector<vfs::DirEntry>> ReadDir(const std::string& p) override { return base_.ReadDir(p); }
  Error Mkdir(const std::string& p) override {
    if (mkdirFails) return mkdirFails;
    return base_.Mkdir(p);
  }
  Error Remove(const std::string& p) override { return base_.Remove(p); }
  Error RemoveDir(const std::string& p) override { return base_.RemoveDir(p); }
  Error Rename(const std::string& a, const std::string& b) override { return base_.Rename(a, b); }
  Error RenameNoReplace(const std::string& a, const std::string& b) override { return base_.RenameNoReplace(a, b); }
  Result<uint32_t> Attributes(const std::string& p) override { return base_.Attributes(p); }
  Error SetAttributes(const std::string& p, uint32_t a) override { return base_.SetAttributes(p, a); }
  Error SetFileMeta(vfs::File& f, const vfs::Meta& m) override { return base_.SetFileMeta(f, m); }
  Error SetPathMeta(const std::string& p, const vfs::Meta& m) override { return base_.SetPathMeta(p, m); }
  Result<int64_t> DiskFree(const std::string& d) override { return base_.DiskFree(d); }
  Error Random(std::span<std::byte> out) override {
    if (numbers.empty()) return base_.Random(out);
    uint64_t n = numbers.front();
    numbers.pop_front();
    for (size_t i = out.size(); i > 0; --i) {
      out[i - 1] = static_cast<std::byte>(n & 0xff);
      n >>= 8;
    }
    return Error();
  }
  Result<std::string> Abs(const std::string& p) override { return base_.Abs(p); }
  Result<std::string> Realpath(const std::string& p) override { return base_.Realpath(p); }
  Result<std::string> Getwd() override { return base_.Getwd(); }
  std::string TempDir() override { return temp_; }

  std::deque<uint64_t> numbers;  // handed out by Random first, big-endian
  Error mkdirFails;

 private:
  vfs::FileSystem& base_ = vfs::Default();
  std::string temp_;
};

// Answers from a script; records every question, box and job in `log`.
class fakeDesktop final : public listDesktop {
 public:
  explicit fakeDesktop(std::string temp) : fs_(std::move(temp)), ui_(&clock_) {}

  std::optional<Secret> AskPassword(const std::string& title, const std::string& message) override {
    log.push_back("password " + title + " | " + message);
    return password;
  }
  bool Confirm(const std::string& title, const std::string& text) override {
    log.push_back("confirm " + title + " | " + text);
    return yes;
  }
  openFilesAnswer AskOpenFiles(const std::string& title) override {
    log.push_back("open files " + title);
    return files;
  }
  void ShowBox(const std::string& title, const std::string& text, int kind) override {
    log.push_back(Sprintf("box %d %s | %s", kind, title, text));
  }
  outcome RunModalJob(std::string_view label, std::string_view action, const jobFunc& work) override {
    log.push_back("modal " + std::string(label) + " " + std::string(action));
    runnerEnv env{&ui_, &clock_, nullptr, &fs_};
    last = runModalJob(env, label, action, work);
    return last;
  }
  Error OpenWithShell(const std::string& path) override {
    log.push_back("shell " + path);
    opened.push_back(path);
    return shellFails;
  }
  Engine& engine() override { return engine_; }
  vfs::FileSystem& fs() override { return fs_; }

  recordingEngine& eng() { return engine_; }
  tempRootFS& files_() { return fs_; }
  FakeUI& ui() { return ui_; }

  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::vector<std::string> log;
  std::optional<Secret> password;
  bool yes = true;
  openFilesAnswer files;
  Error shellFails;
  std::vector<std::string> opened;
  outcome last;

 private:
  recordingEngine engine_;
  tempRootFS fs_;
  ManualClock clock_;
  FakeUI ui_;
};

// A list view of the archive at path on win, its tree built and drawn, as
// the list road opens one.
inline std::unique_ptr<listView> OpenListView(listWindowPort& win, const std::string& path) {
  Result<archive::ReaderPtr> r = archive::OpenPath(Context::Background(), path, {});
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r.ok()) return nullptr;
  Result<archive::EntryList> es = (*r)->Entries(Context::Background());
  EXPECT_TRUE(es.ok());
  if (!es.ok()) return nullptr;
  const archive::FormatInfo info = (*r)->Format();
  auto view = std::make_unique<listView>(win, newListModel(*es, info), path, std::move(*r), Secret(), false);
  view->buildTree();
  view->redraw();
  return view;
}

// The row showing name in the view's current rows; -1 (and a failure) when
// none does.
inline int RowOf(const listView& view, const std::string& name) {
  for (int i = 0; i < view.Count(); ++i) {
    if (view.Text(i, 0) == name) return i;
  }
  ADD_FAILURE() << "no row " << name;
  return -1;
}

}  // namespace qv::quorvelin::testing
