// The extraction run: plan, root, limits, folder pass, file pass on the
// worker pipeline or in one pass, folder times last, clean-up on failure.
#include "app/extract.h"

#include <algorithm>
#include <set>

#include "app/engine_internal.h"
#include "app/extract_internal.h"
#include "app/layout_internal.h"
#include "app/selector_internal.h"
#include "archive/binary.h"
#include "archive/detect.h"
#include "archive/errors.h"
#include "archive/member_path.h"
#include "archive/reader.h"
#include "archive/volume_set.h"
#include "base/scope.h"
#include "base/utf.h"
#include "parallel/pipeline.h"
#include "parallel/processors.h"
#include "vfs/output.h"
#include "vfs/space.h"

namespace qv::app {

namespace detail {

std::string foldKey(std::string_view path) { return utf::ToLower(path); }

int64_t archiveSize(const std::string& archive_path, vfs::FileSystem& fs) {
  // A volume set counts as a whole: the ratio of a set of small volumes is
  // the ratio of the joined input, not of its first piece.
  if (auto in = archive::openPathInput(archive_path, fs); in.ok()) {
    const int64_t size = (*in)->Size();
    (void)(*in)->Close();
    if (size > 0) return size;
  }
  auto st = fs.Stat(archive_path);
  if (!st.ok() || st->Size < 0) return 0;
  return st->Size;
}

int64_t ExtractPlan::possibleSize(const archive::Entry& e) const {
  // What such a member declares beyond the archive's own bytes cannot come
  // from the archive: counting it would refuse the sound members for want of
  // space. Its read fails at the damage anyway; a file that does grow past
  // the count (data decoded from a compressed container) still meets a full
  // disk as its own failure.
  int64_t size = e.Size;
  if (cutRef >= 0 && e.Ref == cutRef && archiveBytes > 0) size = std::min(size, archiveBytes);
  // A member whose listed size its stored bytes cannot give (a forged size)
  // is damage like the cut one, and counts at what they can give.
  if (bounds != nullptr) {
    if (const int64_t most = bounds->BoundsOf(e).Most; most >= 0) size = std::min(size, most);
  }
  return size;
}

// Whether any file listed has holes (a sparse member's data beside them).
static bool anyHoles(const archive::SizeBounds* bounds, const std::vector<archive::Entry>& entries) {
  if (bounds == nullptr) return false;
  return std::any_of(entries.begin(), entries.end(),
                     [bounds](const archive::Entry& e) { return !e.IsDir && bounds->BoundsOf(e).Stored >= 0; });
}

int64_t ExtractPlan::countedSize(const archive::Entry& e) const {
  const int64_t size = possibleSize(e);
  if (!holes || bounds == nullptr) return size;
  const int64_t stored = bounds->BoundsOf(e).Stored;
  return stored >= 0 ? std::min(size, stored) : size;
}

void TargetTurns::Init(const std::vector<std::string>& keys, const std::vector<char>& after_all) {
  prev_.assign(keys.size(), -1);
  done_.assign(keys.size(), 0);
  afterAll_ = after_all;
  afterAll_.resize(keys.size(), 0);
  firstUndone_ = 0;
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].empty()) continue;
    auto [it, fresh] = last.try_emplace(keys[i], i);
    if (!fresh) {
      prev_[i] = static_cast<ptrdiff_t>(it->second);
      it->second = i;
    }
  }
}

bool TargetTurns::AllDoneBefore(size_t pos) {
  while (firstUndone_ < done_.size() && done_[firstUndone_] != 0) ++firstUndone_;
  return firstUndone_ >= pos;
}

bool TargetTurns::Wait(const Context& ctx, size_t pos) {
  if (pos >= prev_.size()) return true;
  const bool after_all = afterAll_[pos] != 0;
  if (prev_[pos] < 0 && !after_all) return true;
  const uint64_t hook = ctx.AfterDone([this] {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  });
  auto ready = [&] {
    if (after_all) return AllDoneBefore(pos);
    return done_[static_cast<size_t>(prev_[pos])] != 0;
  };
  bool ok;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready() || ctx.Done(); });
    ok = ready();
  }
  ctx.StopAfterDone(hook);
  return ok;
}

bool mayBeShortAlias(std::string_view rel) {
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view element = rel.substr(start, end - start);
    const size_t dot = element.rfind('.');
    const std::string_view stem = element.substr(0, dot),
                           ext = dot == std::string_view::npos ? "" : element.substr(dot + 1);
    if (stem.find('~') != std::string_view::npos && stem.size() <= 8 && ext.size() <= 3) return true;
    start = end + 1;
  }
  return false;
}

void TargetTurns::Done(size_t pos) {
  {
    std::lock_guard lock(mu_);
    if (pos < done_.size()) done_[pos] = 1;
  }
  cv_.notify_all();
}

void ExtractCounts::addBytes(int64_t n) {
  std::lock_guard lock(mu_);
  res_.Bytes += n;
}

void ExtractCounts::addDir() {
  std::lock_guard lock(mu_);
  ++res_.Dirs;
}

void ExtractCounts::skip() {
  std::lock_guard lock(mu_);
  ++res_.Skipped;
}

void ExtractCounts::fail(archive::ErrEntry e) {
  std::lock_guard lock(mu_);
  ++res_.Failed;
  keepError(res_.Errors, res_.MoreErrors, std::move(e));
}

Tally ExtractCounts::tally() {
  return Tally{.Lock = &mu_, .Done = &res_.Files, .Skipped = &res_.Skipped, .Failed = &res_.Failed,
               .Errors = &res_.Errors, .MoreErrors = &res_.MoreErrors, .Unchecked = &res_.Unchecked};
}

}  // namespace detail

namespace {

using detail::ExtractCounts;
using detail::ExtractPlan;
using detail::ExtractTools;

void emit(const ExtractPlan& x, const EntryEvent& ev) {
  if (x.opts.OnEntry) x.opts.OnEntry(ev);
}

// The folder pass, on the caller's thread before any worker exists; its
// counts still go through the lock, as everything that changes the ExtractResult.
Error makeDirs(const ExtractPlan& x, ExtractTools& t, ExtractCounts& counts, std::vector<detail::DirMeta>& dir_meta,
               const Context& ctx) {
  for (size_t idx : x.folders) {
    if (ctx.Done()) return ctx.Err();
    const archive::Entry& e = x.entries()[idx];
    auto joined = x.base.Join(e.Path);
    if (!joined.ok()) {
      counts.skip();
      archive::AddItems(t.rep, 1);
      emit(x, EntryEvent{.Path = e.Path, .Status = kStatusSkip, .Err = joined.error()});
      continue;
    }
    EntryEvent ok{.Path = e.Path, .Dest = joined->Rel, .Status = kStatusOK, .Size = 0, .Notes = joined->Notes};
    if (x.opts.DryRun) {
      counts.addDir();
      emit(x, ok);
      continue;
    }
    vfs::CreateOptions co;
    co.Dirs = &*t.dirs;
    co.Tracker = &t.tracker;
    co.FS = &x.fs;
    auto separated = t.folders.Separate(*joined, true, *t.dirs);
    if (separated.ok()) {
      ok.Dest = joined->Rel;
      ok.Notes.insert(ok.Notes.end(), separated->begin(), separated->end());
    }
    if (Error err = separated.ok() ? vfs::Mkdir(joined->Path, co) : separated.error()) {
      Error fail = archive::NewEntryError(e.Path, "mkdir", err);
      if (x.opts.OnError == archive::ErrorAction::kAbort) return fail;
      counts.fail(archive::ErrEntry(e.Path, "mkdir", err));
      archive::AddItems(t.rep, 1);
      emit(x, EntryEvent{.Path = e.Path, .Status = kStatusError, .Err = fail});
      continue;
    }
    counts.addDir();
    archive::AddItems(t.rep, 1);
    emit(x, ok);
    const vfs::Meta meta = detail::entryMeta(e);
    if (!meta.IsZero()) dir_meta.push_back({joined->Path, meta});
  }
  return {};
}

// The worker count of the file pass, and the target turns when several
// workers write.
int prepareWorkers(ExtractPlan& x, ExtractTools& t, const detail::Env& env) {
  if (detail::PlanRunner::OnePass(x.r)) return 1;
  const vfs::Volume vol = env.volumeOf(x.root);
  const int n = detail::workerCount(static_cast<int>(x.files.size()), x.r.Format().ConcurrentOpen, x.opts.Threads,
                                    env.processors(), &vol, x.opts.MemoryBudget, detail::codecMemory(x.r));
  // Entries that land on one target wait for each other in plan order.
  if (n > 1 && !x.opts.DryRun) {
    std::vector<std::string> keys(x.files.size());
    std::vector<char> after_all(x.files.size(), 0);
    for (size_t pos = 0; pos < x.files.size(); ++pos) {
      const archive::Entry& e = x.entries()[x.files[pos]];
      auto joined = x.base.Join(x.opts.Flat ? detail::flatName(e.Path) : e.Path);
      if (!joined.ok()) continue;
      keys[pos] = detail::foldKey(joined->Path);
      after_all[pos] = detail::mayBeShortAlias(joined->Rel) ? 1 : 0;
    }
    t.turns.Init(keys, after_all);
    x.ordered = true;
  }
  return n;
}

void applyDirMeta(const ExtractPlan& x, std::vector<detail::DirMeta>& dir_meta) {
  std::stable_sort(dir_meta.begin(), dir_meta.end(),
                   [](const detail::DirMeta& a, const detail::DirMeta& b) { return a.path.size() > b.path.size(); });
  for (const detail::DirMeta& d : dir_meta) (void)x.fs.SetPathMeta(d.path, d.meta);
}

// The folders that writing the plan may create as parents (the root
// included) and that do not exist yet. The tracker only knows the folders of
// folder entries; without this list a failed run would leave the empty
// parents of its files behind.
std::vector<std::string> newFolders(const ExtractPlan& x) {
  std::vector<std::string> out;
  std::set<std::string> rels;
  // Entries come mostly folder by folder: one whose parent is the last
  // entry's adds nothing new.
  std::string last_parent;
  auto add_parents = [&](size_t idx) {
    const archive::Entry& e = x.entries()[idx];
    auto joined = x.base.Join(x.opts.Flat ? detail::flatName(e.Path) : e.Path);
    if (!joined.ok()) return;
    const std::string& rel = joined->Rel;
    const size_t last = rel.rfind('/');
    if (last == std::string::npos) return;
    const std::string_view parent = std::string_view(rel).substr(0, last);
    if (parent == last_parent) return;
    last_parent.assign(parent);
    for (size_t cut = rel.find('/'); cut != std::string::npos; cut = rel.find('/', cut + 1)) {
      rels.insert(rel.substr(0, cut));
    }
  };
  for (size_t idx : x.files) add_parents(idx);
  for (size_t idx : x.folders) add_parents(idx);
  auto note = [&](const std::string& abs) {
    auto st = x.fs.Lstat(abs);
    if (!st.ok() && Is(st.error(), ErrNotExist)) out.push_back(abs);
  };
  note(x.base.Abs());
  for (const std::string& rel : rels) {
    if (auto joined = x.base.Join(rel); joined.ok()) note(joined->Path);
  }
  return out;
}

// Removes each folder that is empty, deepest first, so that a chain of
// empty folders goes as a whole; a folder that holds anything stays. Each
// goes through the run's folder checks: one that a link or junction has
// replaced on its way since it was made is left alone, so an empty folder
// outside the root is never taken for one of the run's.
void removeEmpty(ExtractTools& t, std::vector<std::string> folders) {
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& dir : folders) (void)t.dirs->RemoveEmpty(dir);
}

// Removes what a failed run made: its files and folder entries through the
// tracker (replaced files come back), then the new parents left empty.
void cleanup(ExtractTools& t, std::vector<std::string> new_folders) {
  (void)t.tracker.Cleanup();
  for (std::string& given : t.folders.Given()) new_folders.push_back(std::move(given));
  removeEmpty(t, std::move(new_folders));
}

// After a run that went on past failed or skipped files: the new parents
// that were made only for those files are empty, and go as a rollback would
// take them. The folders of folder entries stay, empty or not.
void dropUnusedParents(ExtractTools& t, std::vector<std::string> new_folders) {
  std::set<std::string> members;
  for (const std::string& dir : t.tracker.Folders()) members.insert(detail::foldKey(dir));
  for (std::string& given : t.folders.Given()) new_folders.push_back(std::move(given));
  std::erase_if(new_folders, [&](const std::string& dir) { return members.contains(detail::foldKey(dir)); });
  removeEmpty(t, std::move(new_folders));
}

}  // namespace

namespace detail {

std::pair<ExtractResult, Error> extractWith(const Context& ctx, archive::Reader& r, std::string_view archive_path,
                                     ExtractOptions opts, const Env& env) {
  ExtractPlan x(r, std::move(opts), std::string(archive_path), env.fs());
  ExtractTools t(x.fs);
  ExtractCounts counts;
  ExtractResult& res = counts.res();  // the fields the caller's thread alone sets
  std::vector<DirMeta> dir_meta;
  std::vector<std::string> new_folders;

  auto listed = r.Entries(ctx);
  if (!listed.ok()) return {ExtractResult{}, listed.error()};
  x.listed = std::move(*listed);
  res.ArchiveNotes = archive::NotesOf(r);

  auto sel = newSelector(x.opts.Select, x.opts.SelectExact);
  if (!sel.ok()) return {ExtractResult{}, sel.error()};

  RootOptions ro{.Dest = x.opts.Dest, .Layout = x.opts.Layout, .Flat = x.opts.Flat, .NormalizeNFC = x.opts.NormalizeNFC};
  auto root = resolveRoot(x.archivePath, x.entries(), *sel, ro, x.fs);
  if (!root.ok()) return {ExtractResult{}, root.error()};
  x.root = root->Root;
  res.Root = root->Root;
  res.RootNote = root->Note;

  auto base = vfs::NewBase(x.root, vfs::Options{.NormalizeNFC = x.opts.NormalizeNFC, .AllowTrailingDots = false}, x.fs);
  if (!base.ok()) return {std::move(res), base.error()};
  x.base = std::move(*base);
  t.dirs.emplace(x.base.Abs(), x.fs);

  BombLimits limits;
  if (!x.opts.AllowBomb) {
    limits = x.opts.Bomb;
    if (limits.MaxTotalSize == 0) {
      auto free = vfs::FreeSpace(x.root, x.fs);
      const int64_t cap = free.ok() && *free >= 1 ? static_cast<int64_t>(static_cast<double>(*free) * 0.9) : 0;
      limits.MaxTotalSize = cap;
    }
  }
  x.archiveBytes = archiveSize(x.archivePath, x.fs);
  t.guard = std::make_unique<BombGuard>(limits, x.archiveBytes);
  if (const auto* report = dynamic_cast<const archive::DamageReport*>(&r)) x.cutRef = report->Damaged().Ref;
  x.bounds = dynamic_cast<const archive::SizeBounds*>(&r);
  // Where the drive fills holes with zeros, a sparse member costs its whole
  // size, as any other. The drive is asked only when there are holes to make
  // (the question has a cost, and under Wine it writes to standard error).
  x.holes = !x.opts.DryRun && anyHoles(x.bounds, x.entries()) && vfs::KeepsHoles(x.root, x.fs);

  int64_t total = 0;
  for (size_t i = 0; i < x.entries().size(); ++i) {
    const archive::Entry& e = x.entries()[i];
    if (!sel->Match(e.Path)) continue;
    if (e.IsDir) {
      // The destination itself: there is nothing to make or to skip.
      if (archive::NamesRoot(e.Path)) continue;
      if (!x.opts.Flat) x.folders.push_back(i);
      continue;
    }
    x.files.push_back(i);
    // Declared sizes: a hostile archive may sum them past the range.
    if (const int64_t size = x.countedSize(e); size > 0) total = archive::CheckedAdd(total, size).value_or(INT64_MAX);
  }
  res.Items = static_cast<int>(x.files.size() + x.folders.size());

  if (limits.MaxEntries > 0 && x.files.size() > static_cast<size_t>(limits.MaxEntries)) {
    auto node = std::make_shared<archive::ErrBombLimit>();
    node->Limit = "entries";
    node->Actual = static_cast<int64_t>(x.files.size());
    node->Max = limits.MaxEntries;
    return {std::move(res), Error(std::move(node))};
  }
  if (!x.opts.DryRun) {
    if (Error err = vfs::EnsureSpace(x.root, total, x.fs)) return {std::move(res), err};
    new_folders = newFolders(x);
  }

  t.rep = archive::NewReporter(x.opts.Progress, total, res.Items);
  archive::SetPhase(t.rep, archive::Phase::kExtracting);

  if (x.opts.MotW && !x.opts.DryRun) {
    if (auto z = x.fs.ReadZone(x.archivePath); z.ok()) x.zone = std::move(*z);
  }

  // The end of a run whose folder or file pass failed.
  auto fail = [&](Error err) -> std::pair<ExtractResult, Error> {
    archive::Flush(t.rep, ctx);
    res.Canceled = Is(err, ErrContextCanceled) || ctx.Done();
    if (!x.opts.DryRun) cleanup(t, std::move(new_folders));
    return {std::move(res), std::move(err)};
  };

  if (Error err = makeDirs(x, t, counts, dir_meta, ctx)) return fail(std::move(err));

  PlanRunner runner(r, PlanConfig{.Op = "extract",
                                  .OnError = x.opts.OnError,
                                  .Fatal = fatal,
                                  .OnEntry = x.opts.OnEntry,
                                  .Rep = t.rep,
                                  .Counts = counts.tally()});
  res.Workers = prepareWorkers(x, t, env);
  Error pass = runner.Run(ctx, x.entries(), x.files, res.Workers,
                          [&](const Context& wctx, size_t index, io::Reader* data, size_t pos) {
                            auto turn = ScopeExit([&] {
                              if (x.ordered) t.turns.Done(pos);
                            });
                            return extractOne(x, t, counts, wctx, index, data, pos);
                          });
  if (pass) return fail(std::move(pass));
  if (Error err = runner.RecordDamage(flatName(x.archivePath), res.Items, total)) return fail(std::move(err));

  if (!x.opts.DryRun) {
    archive::SetPhase(t.rep, archive::Phase::kFinalizing);
    // Before the folder times: removing a folder changes its parent's time.
    if (res.Partial()) dropUnusedParents(t, std::move(new_folders));
    applyDirMeta(x, dir_meta);
  }
  archive::Flush(t.rep, ctx);
  return {std::move(res), Error()};
}

}  // namespace detail

namespace detail {

std::pair<ExtractResult, Error> extractPathWith(const Context& ctx, std::string_view archive_path, ExtractOptions opts,
                                         const Env& env) {
  const archive::ReadOptions ro = readOptions(opts);
  return withArchive<ExtractResult>(ctx, archive_path, ro, env, [&](archive::Reader& r) {
    return extractWith(ctx, r, archive_path, std::move(opts), env);
  });
}

}  // namespace detail

std::pair<ExtractResult, Error> Extract(const Context& ctx, archive::Reader& r, std::string_view archive_path,
                                 ExtractOptions opts) {
  return detail::extractWith(ctx, r, archive_path, std::move(opts), detail::Env{});
}

std::pair<ExtractResult, Error> ExtractPath(const Context& ctx, std::string_view archive_path, ExtractOptions opts) {
  return detail::extractPathWith(ctx, archive_path, std::move(opts), detail::Env{});
}

}  // namespace qv::app
