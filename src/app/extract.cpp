// The extraction run: plan, root, limits, folder pass, file pass on the
// worker pipeline or in one pass, folder times last, clean-up on failure.
#include "app/extract.h"

#include <algorithm>
#include <set>

#include "app/engine_internal.h"
#include "app/extract_internal.h"
#include "app/layout_internal.h"
#include "app/selector_internal.h"
#include "archive/detect.h"
#include "archive/errors.h"
#include "archive/volume_set.h"
#include "base/scope.h"
#include "base/utf.h"
#include "parallel/pipeline.h"
#include "parallel/processors.h"
#include "vfs/output.h"
#include "vfs/space.h"

namespace qv::app {

using detail::Extractor;

namespace detail {

std::string foldKey(std::string_view path) { return utf::ToLower(path); }

int64_t archiveSize(const std::string& archive_path, vfs::FileSystem& fs) {
  // A volume set counts as a whole: the ratio of a set of small volumes is
  // the ratio of the joined input, not of its first piece.
  if (auto in = archive::openPathInput(archive_path); in.ok()) {
    const int64_t size = (*in)->Size();
    (void)(*in)->Close();
    if (size > 0) return size;
  }
  auto st = fs.Stat(archive_path);
  if (!st.ok() || st->Size < 0) return 0;
  return st->Size;
}

int workerCount(int planned, bool concurrent_open, int threads, int processors, const vfs::Volume& vol,
                int64_t memory_budget, int64_t codec_memory) {
  if (planned <= 1 || !concurrent_open) return 1;
  if (threads > 0) return threads;
  const int p = std::max(processors, 1);
  const int n = std::min(vol.WriteWorkers(p), planned);
  return parallel::WorkerCount(memory_budget, codec_memory + static_cast<int64_t>(kCopyBufSize), n);
}

void TargetTurns::Init(const std::vector<std::string>& keys) {
  prev_.assign(keys.size(), -1);
  done_.assign(keys.size(), 0);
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

bool TargetTurns::Wait(const Context& ctx, size_t pos) {
  if (pos >= prev_.size() || prev_[pos] < 0) return true;
  const auto before = static_cast<size_t>(prev_[pos]);
  const uint64_t hook = ctx.AfterDone([this] {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  });
  bool ok;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_[before] != 0 || ctx.Done(); });
    ok = done_[before] != 0;
  }
  ctx.StopAfterDone(hook);
  return ok;
}

void TargetTurns::Done(size_t pos) {
  {
    std::lock_guard lock(mu_);
    if (pos < done_.size()) done_[pos] = 1;
  }
  cv_.notify_all();
}

Extractor::Extractor(archive::Reader& reader, ExtractOptions o, std::string archive, const Env& e)
    : r(reader),
      opts(std::move(o)),
      archivePath(std::move(archive)),
      env(e),
      fs(e.FS != nullptr ? *e.FS : vfs::Default()),
      tracker(fs),
      damage(reader) {}

}  // namespace detail

namespace {


void emit(Extractor& x, const EntryEvent& ev) {
  if (x.opts.OnEntry) x.opts.OnEntry(ev);
}

// Counts an event of the file pass, then reports it outside the lock.
void record(Extractor& x, const EntryEvent& ev) {
  {
    std::lock_guard lock(x.mu);
    if (ev.Status == kStatusOK) {
      ++x.res.Files;
    } else if (ev.Status == kStatusSkip) {
      ++x.res.Skipped;
    } else {
      ++x.res.Failed;
      detail::keepError(x.res.Errors, x.res.MoreErrors, archive::ErrEntry(ev.Path, "extract", ev.Err));
    }
  }
  archive::AddItems(x.rep, 1);
  emit(x, ev);
}

// Whether an event ends the run: any failure under abort, a fatal one always.
bool ends(const Extractor& x, const EntryEvent& ev) {
  return ev.Status == kStatusError && (x.opts.OnError == archive::ErrorAction::kAbort || detail::fatal(ev.Err));
}

// extractOne, telling the damage check of a failed entry.
EntryEvent extractChecked(Extractor& x, const Context& ctx, size_t index, io::Reader* data, size_t pos) {
  EntryEvent ev = detail::extractOne(x, ctx, index, data, pos);
  if (ev.Status == kStatusError) x.damage.Failed(x.entries()[index]);
  return ev;
}

// The archive's own damage, after its members: one more failed item, which
// ends the run under abort like any other. The files already written stay
// otherwise: they were read whole before the damage.
Error recordDamage(Extractor& x, int64_t total) {
  Error damage = x.damage.Pending();
  if (!damage) return {};
  {
    std::lock_guard lock(x.mu);
    ++x.res.Items;
    archive::SetTotals(x.rep, total, x.res.Items);
  }
  const EntryEvent ev{.Path = detail::flatName(x.archivePath), .Status = kStatusError, .Err = damage};
  record(x, ev);
  return ends(x, ev) ? damage : Error();
}

Error makeDirs(Extractor& x, const Context& ctx) {
  for (size_t idx : x.folders) {
    if (ctx.Done()) return ctx.Err();
    const archive::Entry& e = x.entries()[idx];
    auto joined = x.base.Join(e.Path);
    if (!joined.ok()) {
      ++x.res.Skipped;
      archive::AddItems(x.rep, 1);
      emit(x, EntryEvent{.Path = e.Path, .Status = kStatusSkip, .Err = joined.error()});
      continue;
    }
    const EntryEvent ok{.Path = e.Path, .Dest = joined->Rel, .Status = kStatusOK, .Size = 0, .Notes = joined->Notes};
    if (x.opts.DryRun) {
      ++x.res.Dirs;
      emit(x, ok);
      continue;
    }
    vfs::CreateOptions co;
    co.Dirs = &*x.dirs;
    co.Tracker = &x.tracker;
    co.FS = &x.fs;
    if (Error err = vfs::Mkdir(joined->Path, co)) {
      Error fail = archive::NewEntryError(e.Path, "mkdir", err);
      if (x.opts.OnError == archive::ErrorAction::kAbort) return fail;
      ++x.res.Failed;
      {
        std::lock_guard lock(x.mu);
        detail::keepError(x.res.Errors, x.res.MoreErrors, archive::ErrEntry(e.Path, "mkdir", err));
      }
      archive::AddItems(x.rep, 1);
      emit(x, EntryEvent{.Path = e.Path, .Status = kStatusError, .Err = fail});
      continue;
    }
    ++x.res.Dirs;
    archive::AddItems(x.rep, 1);
    emit(x, ok);
    const vfs::Meta meta = detail::entryMeta(e);
    if (!meta.IsZero()) x.dirMeta.push_back({joined->Path, meta});
  }
  return {};
}

Error runWorkers(Extractor& x, const Context& ctx) {
  const int processors = x.env.Processors ? x.env.Processors() : parallel::ProcessorCount();
  const vfs::Volume vol = x.env.VolumeOf ? x.env.VolumeOf(x.root) : vfs::VolumeOf(x.root);
  const int n = detail::workerCount(static_cast<int>(x.plan.size()), x.r.Format().ConcurrentOpen, x.opts.Threads,
                                    processors, vol, x.opts.MemoryBudget, detail::codecMemory(x.r));
  x.res.Workers = n;

  // Entries that land on one target wait for each other in plan order.
  if (n > 1 && !x.opts.DryRun) {
    std::vector<std::string> keys(x.plan.size());
    for (size_t pos = 0; pos < x.plan.size(); ++pos) {
      const archive::Entry& e = x.entries()[x.plan[pos]];
      auto joined = x.base.Join(x.opts.Flat ? detail::flatName(e.Path) : e.Path);
      if (joined.ok()) keys[pos] = detail::foldKey(joined->Path);
    }
    x.turns.Init(keys);
    x.ordered = true;
  }

  parallel::Options po;
  po.Workers = n;
  auto pipe = parallel::Pipeline<size_t, EntryEvent>::Start(
      ctx, po,
      [&x](const Context& wctx, size_t& pos) -> qv::Result<EntryEvent> {
        auto turn = ScopeExit([&] {
          if (x.ordered) x.turns.Done(pos);
        });
        EntryEvent ev = extractChecked(x, wctx, x.plan[pos], nullptr, pos);
        if (ends(x, ev)) {
          record(x, ev);
          return ev.Err;
        }
        return ev;
      },
      [&x](EntryEvent ev) -> Error {
        record(x, ev);
        return {};
      });
  Error refused;
  for (size_t pos = 0; pos < x.plan.size(); ++pos) {
    if (Error err = pipe->Submit(pos, x.entries()[x.plan[pos]].Size)) {
      refused = err;
      break;
    }
  }
  if (Error err = pipe->Close()) return err;
  if (refused && refused != parallel::ErrAborted) return refused;
  return ctx.Err();
}

Error runSolid(Extractor& x, const Context& ctx, archive::SolidReader& sr) {
  x.res.Workers = 1;
  Error err = detail::streamPlan(
      ctx, sr, x.entries(),
      [&](size_t index, io::Reader& data) -> Error {
        EntryEvent ev = extractChecked(x, ctx, index, &data, 0);
        record(x, ev);
        return ends(x, ev) ? ev.Err : Error();
      },
      x.plan);
  if (err) return err;
  return ctx.Err();
}

Error runFiles(Extractor& x, const Context& ctx) {
  if (archive::SolidReader* sr = detail::solidReader(x.r)) return runSolid(x, ctx, *sr);
  return runWorkers(x, ctx);
}

void applyDirMeta(Extractor& x) {
  std::stable_sort(x.dirMeta.begin(), x.dirMeta.end(),
                   [](const detail::DirMeta& a, const detail::DirMeta& b) { return a.path.size() > b.path.size(); });
  for (const detail::DirMeta& d : x.dirMeta) (void)x.fs.SetPathMeta(d.path, d.meta);
}

// The folders that writing the plan may create as parents (the root
// included) and that do not exist yet. The tracker only knows the folders of
// folder entries; without this list a failed run would leave the empty
// parents of its files behind.
void noteNewFolders(Extractor& x) {
  std::set<std::string> rels;
  auto addParents = [&](size_t idx) {
    const archive::Entry& e = x.entries()[idx];
    auto joined = x.base.Join(x.opts.Flat ? detail::flatName(e.Path) : e.Path);
    if (!joined.ok()) return;
    const std::string& rel = joined->Rel;
    for (size_t cut = rel.find('/'); cut != std::string::npos; cut = rel.find('/', cut + 1)) {
      rels.insert(rel.substr(0, cut));
    }
  };
  for (size_t idx : x.plan) addParents(idx);
  for (size_t idx : x.folders) addParents(idx);
  auto note = [&](const std::string& abs) {
    auto st = x.fs.Lstat(abs);
    if (!st.ok() && Is(st.error(), ErrNotExist)) x.newFolders.push_back(abs);
  };
  note(x.root);
  for (const std::string& rel : rels) {
    if (auto joined = x.base.Join(rel); joined.ok()) note(joined->Path);
  }
}

// Removes what a failed run made: its files and folder entries through the
// tracker (replaced files come back), then the new parents left empty.
void cleanup(Extractor& x) {
  (void)x.tracker.Cleanup();
  std::sort(x.newFolders.begin(), x.newFolders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& dir : x.newFolders) (void)x.fs.RemoveDir(dir);
}

// The end of a run whose folder or file pass failed.
std::pair<Result, Error> failRun(Extractor& x, const Context& ctx, Error err) {
  archive::Flush(x.rep, ctx);
  x.res.Canceled = Is(err, ErrContextCanceled) || ctx.Done();
  if (!x.opts.DryRun) cleanup(x);
  return {std::move(x.res), std::move(err)};
}

}  // namespace

namespace detail {

std::pair<Result, Error> extractWith(const Context& ctx, archive::Reader& r, std::string_view archive_path,
                                     ExtractOptions opts, const Env& env) {
  Extractor x(r, std::move(opts), std::string(archive_path), env);

  auto listed = r.Entries(ctx);
  if (!listed.ok()) return {Result{}, listed.error()};
  x.listed = std::move(*listed);

  auto sel = newSelector(x.opts.Select, x.opts.SelectExact);
  if (!sel.ok()) return {Result{}, sel.error()};

  RootOptions ro{.Dest = x.opts.Dest, .Layout = x.opts.Layout, .Flat = x.opts.Flat, .NormalizeNFC = x.opts.NormalizeNFC};
  auto root = resolveRoot(x.archivePath, x.entries(), *sel, ro, x.fs);
  if (!root.ok()) return {Result{}, root.error()};
  x.root = root->Root;
  x.res.Root = root->Root;
  x.res.RootNote = root->Note;

  auto base = vfs::NewBase(x.root, vfs::Options{.NormalizeNFC = x.opts.NormalizeNFC, .AllowTrailingDots = false}, x.fs);
  if (!base.ok()) return {std::move(x.res), base.error()};
  x.base = std::move(*base);
  x.dirs.emplace(x.base.Abs(), x.fs);

  BombLimits limits;
  if (!x.opts.AllowBomb) {
    limits = x.opts.Bomb;
    if (limits.MaxTotalSize == 0) {
      auto free = vfs::FreeSpace(x.root, x.fs);
      const int64_t cap = free.ok() && *free >= 1 ? static_cast<int64_t>(static_cast<double>(*free) * 0.9) : 0;
      limits.MaxTotalSize = cap;
    }
  }
  x.guard = std::make_unique<detail::BombGuard>(limits, detail::archiveSize(x.archivePath, x.fs));

  int64_t total = 0;
  for (size_t i = 0; i < x.entries().size(); ++i) {
    const archive::Entry& e = x.entries()[i];
    if (!sel->Match(e.Path)) continue;
    if (e.IsDir) {
      if (!x.opts.Flat) x.folders.push_back(i);
      continue;
    }
    x.plan.push_back(i);
    if (e.Size > 0) total += e.Size;
  }
  x.res.Items = static_cast<int>(x.plan.size() + x.folders.size());

  if (limits.MaxEntries > 0 && x.plan.size() > static_cast<size_t>(limits.MaxEntries)) {
    auto node = std::make_shared<archive::ErrBombLimit>();
    node->Limit = "entries";
    node->Actual = static_cast<int64_t>(x.plan.size());
    node->Max = limits.MaxEntries;
    return {std::move(x.res), Error(std::move(node))};
  }
  if (!x.opts.DryRun) {
    if (Error err = vfs::EnsureSpace(x.root, total, x.fs)) return {std::move(x.res), err};
    noteNewFolders(x);
  }

  x.rep = archive::NewReporter(x.opts.Progress, total, x.res.Items);
  archive::SetPhase(x.rep, archive::Phase::kExtracting);

  if (x.opts.MotW && !x.opts.DryRun) {
    if (x.env.ReadZone) {
      x.zone = x.env.ReadZone(x.archivePath);
    } else if (auto z = vfs::ReadZoneID(x.archivePath); z.ok()) {
      x.zone = std::move(*z);
    }
  }

  if (Error err = makeDirs(x, ctx)) return failRun(x, ctx, std::move(err));
  if (Error err = runFiles(x, ctx)) return failRun(x, ctx, std::move(err));
  if (Error err = recordDamage(x, total)) return failRun(x, ctx, std::move(err));

  if (!x.opts.DryRun) {
    archive::SetPhase(x.rep, archive::Phase::kFinalizing);
    applyDirMeta(x);
  }
  archive::Flush(x.rep, ctx);
  return {std::move(x.res), Error()};
}

}  // namespace detail

std::pair<Result, Error> Extract(const Context& ctx, archive::Reader& r, std::string_view archive_path,
                                 ExtractOptions opts) {
  return detail::extractWith(ctx, r, archive_path, std::move(opts), detail::Env{});
}

std::pair<Result, Error> ExtractPath(const Context& ctx, std::string_view archive_path, ExtractOptions opts) {
  auto opened = archive::OpenPath(ctx, archive_path, detail::readOptions(opts));
  if (!opened.ok()) return {Result{}, opened.error()};
  archive::ReaderPtr r = std::move(*opened);
  auto out = Extract(ctx, *r, archive_path, std::move(opts));
  (void)r->Close();
  return out;
}

}  // namespace qv::app
