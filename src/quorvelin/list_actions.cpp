/*
 * Implements the list window's actions that leave the archive unchanged (extract, test, open a
 * member) and routes tool buttons and row activation to them. Each action first works out on the
 * UI thread what it needs: the selection, the password, the entries to pick and the options. It
 * then hands copies of these to a closure run through listDesktop::RunModalJob. The closure writes
 * its results into a record shared under a mutex, and the UI thread reads that record once the
 * modal job has returned. Selections travel as paths plus entry Refs, so the worker can list the
 * archive again under the model's name encoding and still name the same entries. A password
 * refusal found by a job is passed back to the view, and the next password prompt then uses the
 * retry text.
 */
#include "quorvelin/list_actions.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/results.h"
#include "base/format.h"
#include "base/version.h"
#include "quorvelin/conflict_asker.h"
#include "quorvelin/error_texts.h"
#include "quorvelin/list_actions_internal.h"
#include "quorvelin/list_open.h"
#include "quorvelin/list_texts.h"
#include "vfs/path.h"

namespace qv::quorvelin {
namespace detail {
namespace {

// The number of random folder names tempDir tries before it gives up and returns the last
// name-taken error.
constexpr int kTempTries = 100;
// The title and the two prompts of the password dialog. ensurePassword shows the second prompt
// once the view has recorded a refused password.
constexpr const char* kPasswordTitle = "암호 · 다온함";
constexpr const char* kPasswordFirst = "이 아카이브는 암호로 보호되어 있습니다. 암호를 입력하세요.";
constexpr const char* kPasswordRetry = "암호가 맞지 않습니다. 다시 입력하세요.";

}  // namespace

// Rows are sorted first, so paths come out in row order whatever order the window reports them in.
// s.rows records only whether any row was selected, so rows that yield no paths stay apart from
// "no selection", which means the whole archive.
selection selectedPaths(listView& view) {
  selection s;
  std::vector<int> rows = view.window().SelectedRows();
  std::sort(rows.begin(), rows.end());
  s.rows = !rows.empty();
  // A folder row and a row inside it give the same paths: hashing keeps the
  // first of each in one pass, however many rows a selection holds.
  std::unordered_set<std::string> seen;
  for (int row : rows) {
    for (std::string& p : view.model().PathsUnder(row)) {
      // An empty path would stand for no entry at all, so it never enters the selection.
      if (p.empty()) continue;
      if (seen.insert(p).second) s.paths.push_back(std::move(p));
    }
  }
  return s;
}

// Returns true without asking when a password is already held, when no reader is open, or when the
// probe fails or says no password is needed. It returns false only when the user cancels the
// dialog.
bool ensurePassword(listView& view, listDesktop& desk) {
  if (view.hasPassword()) return true;
  archive::Reader* reader = view.reader();
  if (reader == nullptr) return true;
  // A probe that fails says nothing about passwords: the action itself will
  // report what is wrong with the archive.
  Result<bool> needed = desk.engine().PasswordNeeded(Context::Background(), *reader);
  if (!needed.ok() || !*needed) return true;
  // A view whose earlier password was refused gets the retry prompt instead of the first one.
  std::optional<Secret> password =
      desk.AskPassword(kPasswordTitle, view.passwordRefused() ? kPasswordRetry : kPasswordFirst);
  if (!password) return false;
  view.SetPassword(std::move(*password));
  return true;
}

// When vfs::Dir returns ".", as for a bare name, the result is empty. For example, "dir/a.zip"
// gives "dir", and "a.zip" gives "".
std::string archiveFolder(const std::string& archive_path) {
  std::string dir = vfs::Dir(archive_path);
  if (dir == ".") dir.clear();
  return dir;
}

// The folder is cached on the view, so every later open in that window reuses it. Only a
// name-taken error moves on to the next try. A failure of the random source, or any other Mkdir
// error, returns at once.
Result<std::string> tempDir(listView& view, vfs::FileSystem& fs) {
  if (!view.temp().empty()) return view.temp();
  const std::string parent = fs.TempDir();
  Error last;
  for (int i = 0; i < kTempTries; ++i) {
    std::array<std::byte, 8> bytes{};
    if (Error err = fs.Random(bytes)) return err;
    uint64_t n = 0;
    // The 8 bytes are read big-endian into one 64-bit number, so the name ends in up to 20 decimal
    // digits. For example, bytes 00 00 00 00 00 00 01 02 give 258, which makes "quorvelin-258".
    for (std::byte b : bytes) n = (n << 8) | static_cast<uint64_t>(b);
    const std::string dir = vfs::JoinPath(parent, "quorvelin-" + std::to_string(n));
    // Mkdir fails on anything already there, so a folder or link someone
    // planted under the name is never written into.
    last = fs.Mkdir(dir);
    if (!last) {
      view.setTemp(dir);
      return dir;
    }
    if (!Is(last, ErrExist)) return last;
  }
  return last;
}

// Makes one pickedPath per requested path, in order, then walks the model's entries once and adds
// each entry's Ref to the path it matches. Several entries listed under one path all collect
// there, and an unmatched path keeps empty refs. The index holds views into paths, and emplace
// keeps the first index, so if a path is repeated, only its first pickedPath gets refs.
pick pickOf(const listView& view, const std::vector<std::string>& paths) {
  pick out;
  out.reserve(paths.size());
  std::unordered_map<std::string_view, size_t> index;
  for (const std::string& p : paths) {
    index.emplace(p, out.size());
    out.push_back({p, {}});
  }
  for (const archive::Entry& e : view.model().entries()) {
    auto it = index.find(e.Path);
    if (it != index.end()) out[it->second].refs.push_back(e.Ref);
  }
  return out;
}

// With no chosen encoding, the picked paths are returned as they are, repeats included. With an
// encoding, the archive is opened again under it and the window's password, then listed. A failure
// to open or to list returns that error, and each picked entry is then renamed by its Ref.
Result<std::vector<std::string>> resolvePick(const Context& ctx, Engine& engine, const std::string& archive_path,
                                             const std::string& encoding, const Secret& password, const pick& p) {
  std::vector<std::string> out;
  if (encoding.empty()) {
    for (const pickedPath& pp : p) out.push_back(pp.path);
    return out;
  }
  archive::ReadOptions ro;
  ro.Password = password;
  ro.NameEncoding = encoding;
  Result<archive::ReaderPtr> reader = engine.Open(ctx, archive_path, std::move(ro));
  if (!reader.ok()) return reader.error();
  Result<archive::EntryList> entries = (*reader)->Entries(ctx);
  (void)(*reader)->Close();
  if (!entries.ok()) return entries.error();
  std::unordered_map<int64_t, const std::string*> by_ref;
  for (const archive::Entry& e : **entries) by_ref.emplace(e.Ref, &e.Path);
  // seen holds views into strings owned by the listing or by the pick, and both live until the
  // function returns. For example, pick ("a.txt", {7}) and a listing naming Ref 7 "ä.txt" give
  // {"ä.txt"}.
  std::unordered_set<std::string_view> seen;
  auto add = [&](const std::string& path) {
    if (!path.empty() && seen.insert(path).second) out.push_back(path);
  };
  for (const pickedPath& pp : p) {
    bool named = false;
    for (int64_t ref : pp.refs) {
      auto it = by_ref.find(ref);
      if (it == by_ref.end() || it->second->empty()) continue;
      add(*it->second);
      named = true;
    }
    // An entry the second listing does not know keeps its first name, so a
    // selection never turns into the whole archive.
    if (!named) add(pp.path);
  }
  return out;
}

// The closure captures only copies, the engine by reference, and two shared pointers. It writes
// the result, the refusal flag and the member's destination into *run under *mu. RunModalJob
// returns after its window is gone, and the UI thread then reads run under the same lock. The
// result is returned as a copy.
extractRun runExtract(listView& view, listDesktop& desk, const std::string& label, const std::string& action,
                      app::ExtractOptions options, const pick& p, bool member_only) {
  auto run = std::make_shared<extractRun>();
  auto mu = std::make_shared<std::mutex>();
  Engine& engine = desk.engine();
  const std::string archive_path = view.archivePath();
  const std::string encoding = view.model().encoding();
  // The same encoding goes to resolvePick and to the extraction, so the engine reads names the way
  // the resolved paths spell them.
  options.NameEncoding = encoding;
  desk.RunModalJob(label, action,
                   [run, mu, &engine, archive_path, encoding, options, p, member_only, label](
                       JobWindow& win, const Context& ctx, archive::ProgressSink progress) {
                     app::ExtractOptions o = options;
                     o.Progress = std::move(progress);
                     // An asker is built only when conflicts are to be asked, and it lives in this
                     // closure. o.AskConflict is used only inside the ExtractPath call below.
                     std::unique_ptr<conflictAsker> asker;
                     if (o.OnConflict == app::Conflict::kAsk) {
                       asker = std::make_unique<conflictAsker>(win, label);
                       o.AskConflict = asker->fn();
                     }
                     // An empty pick means the whole archive, so SelectExact keeps whatever the
                     // options held.
                     if (!p.empty()) {
                       Result<std::vector<std::string>> exact =
                           resolvePick(ctx, engine, archive_path, encoding, o.Password, p);
                       if (!exact.ok()) {
                         std::lock_guard lock(*mu);
                         // A failed re-listing still records whether the password was refused, and
                         // the job ends with that error without extracting anything.
                         run->passwordRefused = passwordRefused(exact.error(), {});
                         return extractOutcome(label, app::ExtractResult{}, exact.error());
                       }
                       o.SelectExact = std::move(*exact);
                     }
                     // Only the first resolved path is watched; openMember passes a single entry.
                     // The callback keeps the Dest from that path's OK event, and the lock guards
                     // it against the UI thread reading run.
                     if (member_only && !o.SelectExact.empty()) {
                       const std::string member = o.SelectExact.front();
                       o.OnEntry = [run, mu, member](const app::EntryEvent& ev) {
                         if (ev.Status != app::kStatusOK || ev.Path != member) return;
                         std::lock_guard lock(*mu);
                         run->memberDest = ev.Dest;
                         run->memberOK = true;
                       };
                     }
                     auto [result, err] = engine.ExtractPath(ctx, archive_path, std::move(o));
                     {
                       std::lock_guard lock(*mu);
                       run->result = result;
                       run->passwordRefused = passwordRefused(err, result.Errors);
                     }
                     return extractOutcome(label, result, err);
                   });
  std::lock_guard lock(*mu);
  if (run->passwordRefused) view.RefusePassword();
  return *run;
}

// Rows that yield no paths do nothing, and no selection at all extracts the whole archive. Files
// go next to the archive, with a question on each conflict. The notice counts selected paths,
// which is 0 for a whole-archive extraction.
void extractSelected(listView& view, listDesktop& desk) {
  const selection sel = selectedPaths(view);
  if (!sel.whole() && sel.paths.empty()) return;
  if (!ensurePassword(view, desk)) return;
  const std::string label = baseName(view.archivePath());
  app::ExtractOptions o = app::DefaultExtractOptions();
  o.Dest = archiveFolder(view.archivePath());
  o.OnConflict = app::Conflict::kAsk;
  if (view.hasPassword()) o.Password = view.password();
  const extractRun run = runExtract(view, desk, label, "풀기", std::move(o), pickOf(view, sel.paths), false);
  const std::string notice = extractNotice(static_cast<int>(sel.paths.size()), run.result);
  if (!notice.empty()) view.window().SetStatus(notice);
}

void testSelected(listView& view, listDesktop& desk) {
  const selection sel = selectedPaths(view);
  if (!sel.whole() && sel.paths.empty()) return;
  if (!ensurePassword(view, desk)) return;
  const std::string label = baseName(view.archivePath());
  app::VerifyOptions o;
  // Entry errors are skipped so the test carries on and collects every failing entry in the
  // result, instead of stopping at the first.
  o.OnError = archive::ErrorAction::kSkip;
  if (view.hasPassword()) o.Password = view.password();
  o.NameEncoding = view.model().encoding();
  struct testRun {
    app::VerifyResult result;
    Error err;
  };
  auto run = std::make_shared<testRun>();
  auto mu = std::make_shared<std::mutex>();
  Engine& engine = desk.engine();
  const std::string archive_path = view.archivePath();
  const pick p = pickOf(view, sel.paths);
  desk.RunModalJob(
      label, "검사",
      [run, mu, &engine, archive_path, o, p, label](JobWindow&, const Context& ctx, archive::ProgressSink progress) {
        app::VerifyOptions opts = o;
        opts.Progress = std::move(progress);
        app::VerifyResult r;
        Error err;
        // A resolve failure becomes the job's error, and VerifyPath is then not run.
        if (!p.empty()) {
          Result<std::vector<std::string>> exact =
              resolvePick(ctx, engine, archive_path, opts.NameEncoding, opts.Password, p);
          if (exact.ok()) {
            opts.SelectExact = std::move(*exact);
          } else {
            err = exact.error();
          }
        }
        if (!err) std::tie(r, err) = engine.VerifyPath(ctx, archive_path, std::move(opts));
        // verifyOutcome reads r before r is moved into the shared record, so the outcome must be
        // built first.
        outcome out = verifyOutcome(label, err, r);
        std::lock_guard lock(*mu);
        run->result = std::move(r);
        run->err = std::move(err);
        return out;
      });
  std::lock_guard lock(*mu);
  // A refusal found by the test is recorded on the view, so the next prompt uses the retry text.
  if (passwordRefused(run->err, run->result.Errors)) view.RefusePassword();
  const std::string notice = verifyNotice(run->err, run->result);
  if (!notice.empty()) view.window().SetStatus(notice);
}

// An out-of-range row is ignored. A folder row, or a row with no entry index, is entered in the
// list instead of opened, and a directory entry does nothing.
void openMember(listView& view, listDesktop& desk, int row) {
  const listModel& model = view.model();
  if (row < 0 || row >= model.Count()) return;
  const listRow& r = model.view()[static_cast<size_t>(row)];
  if (r.isDir || r.entry < 0) {
    view.enterFolder(r.path);
    return;
  }
  const archive::Entry& entry = model.entries()[static_cast<size_t>(r.entry)];
  if (entry.IsDir) return;
  if (!ensurePassword(view, desk)) return;
  Result<std::string> dir = tempDir(view, desk.fs());
  if (!dir.ok()) {
    desk.ShowBox(kProductName, "임시 폴더를 만들지 못했습니다.\n\n" + errorText(dir.error()), kBoxError);
    return;
  }
  // The name the user sees, in the encoding chosen for the list.
  const std::string label = baseName(model.name(static_cast<size_t>(r.entry)));
  app::ExtractOptions o = app::DefaultExtractOptions();
  o.Dest = *dir;
  o.Layout = app::Layout::kHere;
  // Overwrite lets a member opened again replace its earlier copy in the window's temporary folder
  // without a question. MotW marks the copy as coming from elsewhere.
  o.OnConflict = app::Conflict::kOverwrite;
  o.MotW = true;
  if (view.hasPassword()) o.Password = view.password();
  const extractRun run = runExtract(view, desk, label, "풀기", std::move(o), pickOf(view, {entry.Path}), true);
  // The shell is called only when a file was written and the member's OK event was seen; otherwise
  // the action ends without a box.
  if (run.result.Files < 1 || !run.memberOK) return;
  // The engine may have written the member under another name (NFC, names
  // Windows forbids): its own report says where.
  const std::string file = vfs::JoinPath(run.result.Root, run.memberDest);
  // A failed shell open gives a warning that also shows where the extracted file lies, so the user
  // can still reach it.
  if (Error err = desk.OpenWithShell(file)) {
    desk.ShowBox(kProductName,
                 Sprintf("%s 을(를) 열 프로그램을 찾지 못했습니다.\n\n%v\n\n푼 파일은 여기 있습니다:\n%s", label,
                         errorText(err), file),
                 kBoxWarning);
  }
}

}  // namespace detail

void onTool(listView& view, listDesktop& desk, int index) {
  switch (index) {
    case 0:
      detail::extractSelected(view, desk);
      return;
    case 1:
      detail::testSelected(view, desk);
      return;
    case 2:
      detail::addFiles(view, desk);
      return;
    case 3:
      detail::deleteSelected(view, desk);
      return;
    default:
      return;
  }
}

void onActivate(listView& view, listDesktop& desk, int row) { detail::openMember(view, desk, row); }

// A listing without damage shows nothing. Otherwise each call shows one warning box, so the caller
// decides how often it is shown.
void announceDamage(listView& view, listDesktop& desk) {
  if (!view.damage()) return;
  desk.ShowBox(kProductName, damagedListText(view.archivePath(), view.damage()), kBoxWarning);
}

}  // namespace qv::quorvelin
