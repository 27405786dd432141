#include "app/update.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "app/archive_file.h"
#include "app/creator_internal.h"
#include "app/selector_internal.h"
#include "app/update_internal.h"
#include "app/update_names.h"
#include "app/walk.h"
#include "archive/detect.h"
#include "archive/errors.h"
#include "archive/member_path.h"
#include "base/scope.h"
#include "vfs/output.h"
#include "vfs/path.h"

namespace qv::app {

namespace detail {

namespace {

// A kept entry's data as the old reader gives it to a writer that cannot
// copy it as stored: a read that fails is marked as a kept member's.
class KeptStream final : public io::ReadCloser {
 public:
  explicit KeptStream(io::ReadCloserPtr in) : in_(std::move(in)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    io::IoResult got = in_->Read(p);
    if (got.err && !Is(got.err, io::ErrEOF)) got.err = Errorf("%w: %w", archive::ErrKeptLost, got.err);
    return got;
  }
  Error Close() override { return in_->Close(); }

 private:
  io::ReadCloserPtr in_;
};

archive::SourceOpener keptOpener(const Context& ctx, archive::Reader& old, const archive::Entry& e) {
  if (e.IsDir) {
    return []() -> qv::Result<io::ReadCloserPtr> { return io::ReadCloserPtr(std::make_unique<io::BytesReader>("")); };
  }
  archive::Reader* r = &old;
  return [r, ctx, e]() -> qv::Result<io::ReadCloserPtr> {
    auto s = r->Open(ctx, e);
    if (!s.ok()) return Errorf("%w: %w", archive::ErrKeptLost, s.error());
    return io::ReadCloserPtr(std::make_unique<KeptStream>(std::move(*s)));
  };
}

// Every kept entry is handed to the writer in the old listing order; the
// writer reports each one through the run's callbacks. A writer that can
// keep what its format stores beside the data (owners, link kinds, extra
// fields, comments, the compressed bytes, a self-extractor's program) is
// given the old archive first and copies the kept members itself; one that
// finds something it would have to change refuses the archive there. Either
// way a kept member that fails is reported with ErrKeptLost.
Error copyEntries(const Context& ctx, archive::Reader& old, archive::Writer& w, const std::vector<archive::Entry>& keep,
                  int& handed) {
  auto* keeper = dynamic_cast<archive::KeepingWriter*>(&w);
  if (keeper != nullptr) {
    if (Error err = keeper->KeepFrom(ctx, old)) return err;
  }
  for (const archive::Entry& e : keep) {
    if (Error err = ctx.Err()) return err;
    if (Error err = keeper != nullptr ? keeper->AddKept(ctx, e) : w.Add(ctx, e, keptOpener(ctx, old, e))) return err;
    ++handed;
  }
  return {};
}

// The run's error when a kept entry did not reach the new archive: such an
// update must not replace the old file, even when the writer reported no
// failure of its own.
Error keptLost(creator& c, const Error& err) {
  std::lock_guard lock(c.mu);
  if (!c.keptErr && !Is(err, archive::ErrKeptLost)) return err;
  return Errorf("%w — 남길 항목을 옮기지 못해 아카이브를 바꾸지 않았다", err ? err : c.keptErr);
}

// Passes the walk's members to the writer and notes the name of each one
// handed over, but none of the held-back names, and none that would stand
// beside a kept member under its name or make a folder of one (an input
// that appeared or changed kind after planning). An input that takes the place of one old
// member goes to a writer that keeps members with that member, which the
// writer may copy instead when the input fails.
class Replacing final : public archive::Writer {
 public:
  Replacing(archive::Writer& w, creator& c, const std::set<std::string>& held, const NewNames& plan,
            const KeptNames& kept, const std::map<std::string, const archive::Entry*>& replaced, NewNames& handed)
      : w_(w),
        keeper_(dynamic_cast<archive::KeepingWriter*>(&w)),
        c_(c),
        held_(held),
        plan_(plan),
        kept_(kept),
        replaced_(replaced),
        handed_(handed) {}
  Error Add(const Context& ctx, const archive::Entry& entry, archive::SourceOpener open) override {
    const std::string name = normalizeUpdatePath(entry.Path);
    if (held_.contains(name)) return {};
    // An entry the plan foresaw never meets a kept member: those of its
    // name and kind were sorted out as replaced, any other refused.
    if (kept_.TakenBy(name, entry.IsDir)) {
      // Left out of the plan because it could not be read then: a failure
      // still, reported as the writer would.
      if (open) {
        auto src = open();
        if (!src.ok()) {
          Error failure = archive::NewEntryError(entry.Path, "open", src.error());
          return c_.onWriteError(failure) == archive::ErrorAction::kAbort ? failure : Error();
        }
        (void)(*src)->Close();
      }
      c_.skip(entry.Path, errUnplanned);
      return {};
    }
    handed_.Add(name, entry.IsDir);
    if (auto it = replaced_.find(nameKey(name, plan_.FoldsCase())); it != replaced_.end() && keeper_ != nullptr) {
      return keeper_->AddReplacing(ctx, entry, std::move(open), *it->second);
    }
    return w_.Add(ctx, entry, std::move(open));
  }
  Error Close() override { return w_.Close(); }

  static const Error errUnplanned;

 private:
  archive::Writer& w_;
  archive::KeepingWriter* keeper_;
  creator& c_;
  const std::set<std::string>& held_;
  const NewNames& plan_;
  const KeptNames& kept_;
  const std::map<std::string, const archive::Entry*>& replaced_;
  NewNames& handed_;
};

const Error Replacing::errUnplanned =
    NewError("갱신을 준비한 뒤에 나타났거나 파일과 폴더가 바뀐 입력이라, 같은 이름의 옛 항목을 남기고 넣지 않았다");

// The replaced old members by the keys of their cleaned names, for the
// names that only one old member has: an input replacing several falls back
// by a second writing, which keeps them all where they stood.
std::map<std::string, const archive::Entry*> soleReplaced(const std::vector<archive::Entry>& replaced, bool fold_case) {
  std::map<std::string, const archive::Entry*> out;
  std::set<std::string> shared;
  for (const archive::Entry& e : replaced) {
    std::string name = nameKey(normalizeUpdatePath(e.Path), fold_case);
    if (!out.emplace(name, &e).second) shared.insert(std::move(name));
  }
  for (const std::string& name : shared) out.erase(name);
  return out;
}

// The old entries sorted by what becomes of them, in listing order.
struct Sorted {
  std::vector<archive::Entry> keep;
  std::vector<archive::Entry> replaced;
  int removed = 0;
};

// Old entries as their names are compared with the new ones; with the
// removal's choice (by index), only those it does not choose.
std::vector<OldName> oldNames(const std::vector<archive::Entry>& entries, const std::vector<bool>* removed = nullptr) {
  std::vector<OldName> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (removed == nullptr || !(*removed)[i]) out.push_back({normalizeUpdatePath(entries[i].Path), entries[i].IsDir});
  }
  return out;
}

// Removal wins over replacement; an old member is replaced only when a new
// entry takes its place. `old` holds the names of the members not removed.
Sorted sortEntries(const std::vector<archive::Entry>& entries, const std::vector<bool>& removed, const OldNames& old,
                   const NewNames& names) {
  Sorted out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const archive::Entry& e = entries[i];
    if (removed[i]) {
      ++out.removed;
    } else if (names.Takes(old, normalizeUpdatePath(e.Path), e.IsDir)) {
      out.replaced.push_back(e);
    } else {
      out.keep.push_back(e);
    }
  }
  return out;
}

// One writing of the new archive: the temporary sibling it went into, ready
// to be committed or thrown away, how many old entries it was handed, the
// cleaned names of the walk's entries it was handed, and those of the old
// members it copied in place of failed inputs (under the creator's mu while
// it is written).
struct Pass {
  vfs::AtomicWriterPtr sink;
  int handed = 0;
  NewNames given;
  std::set<std::string> keptInstead;
  Error err;
};

// What one writing is told besides the kept entries: the names held back,
// the names the walk is expected to give, and the old members they replace.
struct Replacements {
  const std::set<std::string>& held;
  const NewNames& plan;
  const Sorted& sorted;
};

// Writes the new archive once into a fresh temporary sibling, p: the kept
// entries in the old order, then the inputs, none under a held-back name.
void writePass(const Context& ctx, archive::Reader& old, const Replacements& r, creator& c, const std::string& format,
               const Env& env, Pass& p) {
  p = Pass{};
  p.given = NewNames(r.plan.FoldsCase());
  vfs::CreateOptions co;
  co.Overwrite = true;
  co.Sync = true;
  co.FS = &env.fs();
  co.KeepAccess = true;
  auto output = vfs::CreateAtomic(c.out, co);
  if (!output.ok()) {
    p.err = output.error();
    return;
  }
  p.sink = std::move(*output);
  archive::WriteOptions wo = c.writeOptions();
  wo.OnKeptInstead = [&p, &c](const archive::Entry& e) {
    std::lock_guard lock(c.mu);
    p.keptInstead.insert(normalizeUpdatePath(e.Path));
  };
  auto writer = env.registry().NewWriter(ctx, format, *p.sink, std::move(wo));
  if (!writer.ok()) {
    p.err = writer.error();
    return;
  }
  const KeptNames kept(oldNames(r.sorted.keep), oldNames(r.sorted.replaced), env.fs().Limits().FoldsCase);
  const std::map<std::string, const archive::Entry*> sole = soleReplaced(r.sorted.replaced, r.plan.FoldsCase());
  Replacing inputs(**writer, c, r.held, r.plan, kept, sole, p.given);
  c.w = &inputs;
  Error copy_err = copyEntries(ctx, old, **writer, r.sorted.keep, p.handed);
  Error walk_err;
  if (!copy_err && !c.opts.Inputs.empty()) walk_err = c.scan(ctx);
  Error close_err = (*writer)->Close();
  c.w = nullptr;
  archive::Flush(c.rep, ctx);
  p.err = copy_err ? copy_err : walk_err ? walk_err : close_err;
}

// The new archive as the last of its passes wrote it, not yet committed.
struct Written {
  Pass pass;
  creator* run = nullptr;  // the last pass's creator: the first one or `again`
  std::unique_ptr<creator> again;
  CreateResult earlier;  // the failures of the passes written again
  Sorted sorted;         // the old entries as the last pass sorted them
  std::set<std::string> held;
};

// Writings of one update at most: the first, and one more when it did not
// settle.
constexpr int kMaxWritings = 2;

const Error errUnsettled = NewError("이 항목을 대신할 입력이 갱신하는 동안 바뀌어, 두 번 써도 옛 항목을 지킬 수 없었다");
const Error errStayedAgain =
    NewErrorMatching("실패한 입력을 빼고 다시 썼는데도 실패한 입력이 되돌릴 수 없게 남아, 아카이브를 바꾸지 않았다",
                     &archive::ErrNotTakenBack);

// Writes the new archive so that every old member it drops was taken by an
// entry the walk really gave, and no input that failed stays in it. The
// first pass sorts the old members by the plan, the names the walk gave
// when the run began. An input that vanished since, was left out, or failed
// under the skip policy must not take the old member with it: where the
// writer copied that member in the input's place (it can take back what it
// wrote of the input there), the pass stands. Otherwise, and when a failed
// input's bytes stayed where the writer could not take them back (a
// compressed tar), the archive is written once more with the old members
// sorted by the names the first walk did give, every failed input held
// back. The walk may give other names again (a file that turned into a
// folder takes no old member below its name; one that turned back takes
// them all), so a second pass that does not settle either fails the run:
// the old members it would drop count as kept members lost, which no error
// policy commits, and a failed input that stayed again ends the run. The
// first pass runs through `c`.
Error writeSettled(const Context& ctx, archive::Reader& old, const std::vector<archive::Entry>& entries,
                   const std::vector<bool>& removed, NewNames plan, const UpdateOptions& o, creator& c, Written& w) {
  const std::string target = c.out, format = c.res.Format;
  const Env env = c.env;
  const OldNames names(oldNames(entries, &removed), env.fs().Limits().FoldsCase);
  auto watch = [user = o.OnEntry](bool first) {
    return [user, first](const EntryEvent& ev) {
      // A later pass writes again what the first one reported: only its own
      // failures are news.
      if (user && (first || ev.Status == kStatusError)) user(ev);
    };
  };
  c.opts.OnEntry = watch(true);
  w.run = &c;
  for (int writing = 1;; ++writing) {
    w.sorted = sortEntries(entries, removed, names, plan);
    w.run->rep = archive::NewReporter(o.Progress, 0, 0);
    archive::SetPhase(w.run->rep, archive::Phase::kScanning);
    writePass(ctx, old, Replacements{w.held, plan, w.sorted}, *w.run, format, env, w.pass);
    if (w.pass.err || ctx.Err()) return {};
    std::set<std::string> failed;
    bool stayed = false;
    {
      std::lock_guard lock(w.run->mu);
      failed = w.run->failedNames;
      stayed = w.run->failedStayed;
    }
    NewNames given(plan.FoldsCase());
    for (const auto& [key, item] : w.pass.given.All()) {
      if (!failed.contains(item.name)) given.Add(item.name, item.dir, item.from);
    }
    std::vector<const archive::Entry*> lost;
    for (const archive::Entry& e : w.sorted.replaced) {
      const std::string name = normalizeUpdatePath(e.Path);
      if (!given.Takes(names, name, e.IsDir) && !w.pass.keptInstead.contains(name)) lost.push_back(&e);
    }
    if (lost.empty() && !stayed) return {};
    if (writing == kMaxWritings) {
      for (const archive::Entry* e : lost) {
        (void)w.run->onWriteError(
            archive::NewEntryError(e->Path, "update", Errorf("%w: %w", archive::ErrKeptLost, errUnsettled)));
      }
      if (stayed) w.pass.err = errStayedAgain;
      return {};
    }
    // Every input that failed stays out of the next pass too: it was
    // reported once and is not tried again.
    w.held.insert(failed.begin(), failed.end());
    plan = std::move(given);
    w.earlier.Failed += w.run->res.Failed;
    for (archive::ErrEntry& e : w.run->res.Errors) keepError(w.earlier.Errors, w.earlier.MoreErrors, std::move(e));
    w.earlier.MoreErrors += w.run->res.MoreErrors;
    (void)w.pass.sink->Abort();
    UpdateOptions next = o;
    next.OnEntry = watch(false);
    w.again = std::make_unique<creator>(next, target, format, env);
    if (Error err = w.again->buildSelectors()) return err;
    w.run = w.again.get();
  }
}

// A damaged archive lists only the members its reader could find; a
// rewrite would silently drop what the damage took, so it is refused.
Error refuseDamaged(const archive::Reader& r) {
  const auto* report = dynamic_cast<const archive::DamageReport*>(&r);
  if (report == nullptr) return {};
  const archive::DamageReport::Damage d = report->Damaged();
  if (!d.Err) return {};
  return Errorf("%w — 손상된 아카이브는 갱신하지 않는다: 다시 쓰면 손상 뒤의 항목을 잃는다", d.Err);
}

// What the archive holds outside its members (a tar's headers after its
// end) a rewrite would drop without a word, so it is refused, the place
// named.
Error refuseOutsideMembers(const archive::Reader& r) {
  const auto* outside = dynamic_cast<const archive::OutsideMembers*>(&r);
  if (outside == nullptr) return {};
  const std::string what = outside->WhatRewriteDrops();
  if (what.empty()) return {};
  return Errorf("%w: %s — 다시 쓰면 그것을 잃으므로 갱신하지 않는다", archive::ErrNotSupported, what);
}

// Removal paths and patterns as kept members are compared with them, so that
// "dir/" names the folder "dir" and "a.txt" the member "./a.txt"; one that
// names no member at all ("/", "./") is dropped.
std::vector<std::string> normalizedAll(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(normalizeUpdatePath(name));
  return out;
}

}  // namespace

std::string normalizeUpdatePath(std::string_view name) { return archive::CleanMemberPath(name); }

Error checkUpdatable(std::string_view format, const archive::Registry& registry) {
  const std::optional<archive::Format> f = registry.LookupFormat(format);
  if (!f) return Errorf("%w: %s", archive::ErrUnknownFormat, std::string(format));
  if (!f->CanWrite || !f->NewWriter) {
    return Errorf("%w: %s %s — 갱신은 아카이브를 다시 쓰는 방식이라 만들 수 있는 포맷에서만 된다 (쓸 수 있는 포맷: %s)",
                  archive::ErrNotSupported, std::string(format), writeNote(*f), writableList(registry));
  }
  return {};
}

namespace {

// The archive an update rewrites: the file it replaces (a link's target),
// locked, and once read its reader, its format and its listing. The reader
// is closed when this goes, unless the commit closed it first.
struct OldArchive {
  explicit OldArchive(std::string path) : abs(path), target(std::move(path)) {}
  OldArchive(const OldArchive&) = delete;
  OldArchive& operator=(const OldArchive&) = delete;
  ~OldArchive() { close(); }

  void close() {
    if (reader && !closed) (void)reader->Close();
    closed = true;
  }
  const std::vector<archive::Entry>& entries() const { return *table; }

  std::string abs;     // the path as given, absolute
  std::string target;  // the file written again: abs, or the file a link there points to
  ArchiveLock lock;    // none in a dry run
  archive::ReaderPtr reader;
  std::string format;  // the registered format it is written again as
  archive::EntryList table;
  bool closed = false;
};

// Once the archive is locked, what looks like damage or a failed read may
// be another program that ignores the lock writing it.
Error toldOf(const Context& ctx, const UpdateOptions& o, const Env& env, const OldArchive& old, Error err) {
  if (o.DryRun || canceled(err, ctx)) return err;
  return toldAsChange(env.fs(), old.target, old.lock.Identity, std::move(err));
}

// Finds the file to replace and takes its lock. An archive path that is a
// symbolic link updates the file it points to: the new file is written
// beside that one and replaces it, so the link stays a link.
std::pair<UpdateResult, Error> lockOld(const Context& ctx, const UpdateOptions& o, const Env& env, OldArchive& old) {
  if (auto st = env.fs().Lstat(old.abs); st.ok() && st->IsSymlink()) {
    auto real = env.fs().Realpath(old.abs);
    if (!real.ok()) return {UpdateResult{}, real.error()};
    old.target = std::move(*real);
  }
  // Before anything is read: an archive the user may not write is not
  // replaced by one the user owns.
  if (Error err = refuseUnwritable(env.fs(), old.target)) return {UpdateResult{}, err};
  // Another update of this archive by this program runs to its end first,
  // and this one then reads what that one wrote. A dry run writes nothing
  // and waits for nothing.
  if (o.DryRun) return {};
  auto taken = lockArchive(ctx, env.fs(), old.target, o.LockWait, [&] {
    archive::ReporterPtr rep = archive::NewReporter(o.Progress, 0, 0);
    archive::SetPhase(rep, archive::Phase::kWaiting);
    archive::Flush(rep, ctx);
  });
  if (!taken.ok()) {
    UpdateResult waited;
    waited.Canceled = canceled(taken.error(), ctx);
    return {waited, taken.error()};
  }
  old.lock = std::move(*taken);
  return {};
}

// Opens and lists the archive, refusing one that cannot be written again
// or whose rewrite would lose what it holds.
Error readOld(const Context& ctx, const UpdateOptions& o, const Env& env, OldArchive& old) {
  // No password is ever given: kept members are copied as stored, so an
  // encrypted one needs none.
  archive::ReadOptions ro;
  ro.NameEncoding = o.NameEncoding;
  ro.MemoryBudget = o.MemoryBudget;
  ro.Threads = o.Threads;
  auto opened = archive::OpenPath(ctx, old.abs, std::move(ro), env.registry(), env.fs());
  if (!opened.ok()) return toldOf(ctx, o, env, old, opened.error());
  old.reader = std::move(*opened);

  // A reader may name a variant of its format; the archive is written again
  // as the format that registered the variant.
  old.format = old.reader->Format().Name;
  if (std::optional<archive::Format> f = env.registry().FormatOfArchive(old.format)) old.format = f->Name;
  if (Error err = checkUpdatable(old.format, env.registry())) return err;
  auto listed = old.reader->Entries(ctx);
  if (!listed.ok()) return toldOf(ctx, o, env, old, listed.error());
  if (Error err = refuseDamaged(*old.reader)) return toldOf(ctx, o, env, old, std::move(err));
  if (Error err = refuseOutsideMembers(*old.reader)) return err;
  old.table = std::move(*listed);
  return {};
}

// Sorts the old members by the names the walk gives, dry run or not, so
// that a dry run names exactly the members the run replaces; refuses a plan
// that cannot be written. Gives the result as planned (all of a dry run's)
// and, in `plan`, the names the walk gave.
std::pair<UpdateResult, Error> planUpdate(const Context& ctx, const UpdateOptions& o, const std::vector<bool>& removed,
                                          const OldArchive& old, creator& c, NewNames& plan) {
  // The walk's selectors decide what it gives, so the plan needs them; a
  // malformed pattern is reported once the removals are counted, dry run or
  // not, as no plan can be made without it.
  const Error selector_err = c.buildSelectors();
  Error plan_err;
  if (!o.Inputs.empty() && !selector_err) {
    creator::WalkPlan walked = c.planWalk(ctx);
    plan = std::move(walked.names);
    plan_err = std::move(walked.err);
  }
  if (Error err = ctx.Err()) {
    UpdateResult canceled;
    canceled.Canceled = true;
    return {canceled, err};
  }

  UpdateResult res;
  const std::vector<archive::Entry>& entries = old.entries();
  const OldNames names(oldNames(entries, &removed), c.env.fs().Limits().FoldsCase);
  const Sorted planned = sortEntries(entries, removed, names, plan);
  res.Removed = planned.removed;
  res.Replaced = static_cast<int>(planned.replaced.size());
  for (const archive::Entry& e : planned.replaced) res.ReplacedPaths.push_back(e.Path);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (removed[i]) res.RemovedPaths.push_back(entries[i].Path);
  }
  if (res.Removed == 0 && o.Inputs.empty()) {
    return {UpdateResult{},
            Errorf("%w: 지울 것을 찾지 못했다 (아카이브 항목 %d개)", ErrNothingToDo, static_cast<int>(entries.size()))};
  }
  res.Path = old.abs;
  res.Format = old.format;
  // Two inputs under one name: refused before anything is written, dry
  // run or not.
  // So is an input that would replace kept members of the other kind:
  // the folder's members or the file would be dropped unasked; and one
  // whose name finds several members by case alone, where which to drop
  // is not known.
  Error err = selector_err ? selector_err : plan_err;
  if (!err) err = RefuseCaseTwins(plan, names);
  if (!err) err = RefuseKindClash(plan, names);
  if (err) {
    res.Replaced = 0;
    res.ReplacedPaths.clear();
    return {res, err};
  }
  if (o.DryRun) res.Kept = static_cast<int>(planned.keep.size());
  return {res, Error{}};
}

// The result of the writing that stands: its run's counts, the failures of
// every writing, and the old members as that writing dropped or kept them.
UpdateResult writtenResult(const UpdateResult& planned, Written& w) {
  const creator& run = *w.run;
  const Pass& pass = w.pass;
  CreateResult& earlier = w.earlier;
  UpdateResult res;
  static_cast<CreateResult&>(res) = run.res;
  res.Removed = planned.Removed;
  res.RemovedPaths = planned.RemovedPaths;
  for (const archive::Entry& e : w.sorted.replaced) {
    if (pass.keptInstead.contains(normalizeUpdatePath(e.Path))) continue;
    ++res.Replaced;
    res.ReplacedPaths.push_back(e.Path);
  }
  res.Failed += earlier.Failed;
  for (archive::ErrEntry& e : res.Errors) keepError(earlier.Errors, earlier.MoreErrors, std::move(e));
  earlier.MoreErrors += res.MoreErrors;
  res.Errors = std::move(earlier.Errors);
  res.MoreErrors = earlier.MoreErrors;
  res.Path = planned.Path;
  res.Format = planned.Format;
  // Kept counts the old entries that made it into the new archive, so that
  // Added (Items - Kept) counts only entries written from the inputs.
  res.Kept = pass.handed + static_cast<int>(pass.keptInstead.size());
  res.Added = res.Items - res.Kept;
  return res;
}

// Replaces the old file with the new one, when nothing was lost on the way
// and the old file is still the one read, then tests it when asked.
std::pair<UpdateResult, Error> commitUpdate(const Context& ctx, const UpdateOptions& o, const Env& env, OldArchive& old,
                                            Written& w, UpdateResult res) {
  creator& run = *w.run;
  Error err = w.pass.err;
  if (!canceled(err, ctx)) err = keptLost(run, err);
  // Damage that only reading the members showed (a compressed stream's end).
  if (!err) err = refuseDamaged(*old.reader);
  if (!err) err = ctx.Err();  // cancelled after the last item: keep the old file
  if (err) {
    if (canceled(err, ctx)) res.Canceled = true;
    return {res, toldOf(ctx, o, env, old, std::move(err))};
  }
  // The old file is about to be replaced, only if it is still the file
  // read: what another program wrote meanwhile is not lost either.
  old.close();
  w.pass.sink->GuardTarget(old.lock.Identity, std::move(old.lock.Lock));
  if (Error commit_err = w.pass.sink->Commit()) {
    if (Is(commit_err, vfs::ErrTargetChanged)) return {res, changedMeanwhile(commit_err)};
    return {res, commit_err};
  }
  res.FileNote = accessNote(w.pass.sink->AccessLost());
  if (auto st = env.fs().Stat(vfs::longPath(old.abs)); st.ok()) res.ArchiveSize = st->Size;
  if (o.Test) {
    Error test_err = run.verify(ctx, &res.Undecoded);
    res.Tested = run.res.Tested;
    if (test_err) return {res, test_err};
  }
  return {res, Error{}};
}

}  // namespace

std::pair<UpdateResult, Error> updateWith(const Context& ctx, std::string_view path, UpdateOptions o, const Env& env) {
  auto abs = env.fs().Abs(std::string(path));
  if (!abs.ok()) return {UpdateResult{}, abs.error()};
  if (o.Inputs.empty() && o.Remove.empty() && o.RemoveExact.empty()) return {UpdateResult{}, ErrNoInput};
  // A malformed pattern is refused before the archive is opened.
  const std::vector<std::string> remove = normalizedAll(o.Remove), remove_exact = normalizedAll(o.RemoveExact);
  if (auto removal = newSelector(remove, remove_exact); !removal.ok()) return {UpdateResult{}, removal.error()};

  OldArchive old(std::move(*abs));
  if (auto locked = lockOld(ctx, o, env, old); locked.second) return locked;
  if (Error err = readOld(ctx, o, env, old)) return {UpdateResult{}, err};
  auto removed = ChooseRemoved(remove, remove_exact, old.entries(), env.fs().Limits().FoldsCase);
  if (!removed.ok()) return {UpdateResult{}, removed.error()};

  creator c(o, old.target, old.format, env);
  NewNames plan;
  auto planned = planUpdate(ctx, o, *removed, old, c, plan);
  if (planned.second || o.DryRun) return planned;

  Written w;
  ScopeExit discard([&w] {
    if (w.pass.sink) (void)w.pass.sink->Abort();
  });
  if (Error err = writeSettled(ctx, *old.reader, old.entries(), *removed, std::move(plan), o, c, w)) {
    return {planned.first, err};
  }
  return commitUpdate(ctx, o, env, old, w, writtenResult(planned.first, w));
}

}  // namespace detail

std::pair<UpdateResult, Error> Update(const Context& ctx, std::string_view path, UpdateOptions o) {
  return detail::updateWith(ctx, path, std::move(o), detail::Env{});
}

}  // namespace qv::app
