/*
 * Builds a new archive from files on disk. The write format comes from an explicit name or the
 * output's extension. A dry run only walks the inputs. Otherwise the walk is planned first to
 * refuse name clashes, any archive being overwritten is locked, and the inputs are written into an
 * uncommitted atomic output, which is committed and optionally read back. Writer callbacks fill
 * the creator's counters and failure sets under its mutex. If a failed input's bytes could not be
 * taken back, that output is discarded and a second creator rewrites it through HoldingBack
 * without the failed names.
 */
#include "app/create.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "app/archive_file.h"
#include "app/creator_internal.h"
#include "app/update_internal.h"
#include "app/verify.h"
#include "archive/detect.h"
#include "archive/write_path.h"
#include "base/scope.h"
#include "base/utf.h"
#include "vfs/output.h"
#include "vfs/path.h"
#include "vfs/spill.h"

namespace qv::app {

namespace detail {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// A format counts as writable only when it both declares CanWrite and supplies a writer factory.
bool writable(const archive::Format& f) { return f.CanWrite && static_cast<bool>(f.NewWriter); }

// The lower-cased text after the last "." of the last element; empty when
// there is none or the name ends in ".".
std::string lastExtension(std::string_view out) {
  // Both separators are searched, so "dir.v2\out" yields element "out", no dot and an empty
  // extension, while "a.tar.gz" yields "gz".
  const size_t slash = out.find_last_of("/\\");
  const std::string_view element = slash == std::string_view::npos ? out : out.substr(slash + 1);
  const size_t dot = element.rfind('.');
  if (dot == std::string_view::npos) return {};
  return utf::AsciiLower(element.substr(dot + 1));
}

// Matches archive::ErrNotTakenBack, so callers testing for that error also recognise a second
// writing that kept a failed input.
const Error errStayedAgain = NewErrorMatching(
    "실패한 입력을 빼고 다시 썼는데도 실패한 입력이 되돌릴 수 없게 남아, 아카이브를 만들지 않았다", &archive::ErrNotTakenBack);

// Hands the walk's entries to the writer, but none of the inputs that
// failed in an earlier writing of the run.
class HoldingBack final : public archive::Writer {
 public:
  HoldingBack(archive::Writer& w, const std::set<std::string>& held) : w_(w), held_(held) {}
  // A held-back entry returns no error and never reaches the wrapped writer, so neither onAdded
  // nor onWriteError fires for it.
  Error Add(const Context& ctx, const archive::Entry& entry, archive::SourceOpener open) override {
    if (held_.contains(normalizeUpdatePath(entry.Path))) return {};
    return w_.Add(ctx, entry, std::move(open));
  }
  Error Close() override { return w_.Close(); }

 private:
  archive::Writer& w_;
  const std::set<std::string>& held_;
};

// One writing of the new archive into a fresh temporary output, not yet
// committed.
struct Writing {
  vfs::AtomicWriterPtr sink;
  Error err;
};

// Order matters: the output, then the writer, then the walk through HoldingBack, then Close. Close
// runs even after a walk error. The sink comes back uncommitted, and stays null when the output
// itself could not be created.
Writing writeOnce(const Context& ctx, creator& c, const std::set<std::string>& held) {
  Writing out;
  vfs::CreateOptions co;
  co.Overwrite = c.opts.Overwrite;
  co.Sync = true;
  co.FS = &c.env.fs();
  auto output = vfs::CreateAtomic(c.out, co);
  if (!output.ok()) {
    out.err = output.error();
    return out;
  }
  out.sink = std::move(*output);
  auto writer = c.env.registry().NewWriter(ctx, c.res.Format, *out.sink, c.writeOptions());
  if (!writer.ok()) {
    out.err = writer.error();
    return out;
  }
  // inputs lives only in this frame, so c.w is cleared again before returning to avoid a dangling
  // writer pointer.
  HoldingBack inputs(**writer, held);
  c.w = &inputs;
  Error walk_err = c.scan(ctx);
  Error close_err = (*writer)->Close();
  c.w = nullptr;
  archive::Flush(c.rep, ctx);
  // The walk's error wins over Close's; a cancelled walk whose Close also failed reports the
  // cancellation.
  out.err = walk_err ? walk_err : close_err;
  return out;
}

// The lock of the existing archive a creation is to replace, as an update
// takes it, so that an update of it that runs ends first and its work is
// not lost under this file: none where nothing is there to lock, or a file
// this user may not write (no update of this program writes that one).
Result<vfs::FileLockPtr> lockReplaced(const Context& ctx, creator& c) {
  vfs::FileSystem& fs = c.env.fs();
  // A missing path or a non-regular file gives an empty lock, and the creation proceeds without
  // waiting.
  auto st = fs.Stat(c.out);
  if (!st.ok() || !st->IsRegular()) return vfs::FileLockPtr();
  auto may = fs.MayWrite(c.out);
  if (!may.ok() || !*may) return vfs::FileLockPtr();
  // While waiting for the lock, progress shows the waiting phase; once the lock is taken, the
  // phase returns to scanning.
  auto taken = lockArchive(ctx, fs, c.out, c.opts.LockWait, [&] {
    archive::SetPhase(c.rep, archive::Phase::kWaiting);
    archive::Flush(c.rep, ctx);
  });
  if (!taken.ok()) return taken.error();
  archive::SetPhase(c.rep, archive::Phase::kScanning);
  return std::move(taken->Lock);
}

}  // namespace

std::string writeNote(const archive::Format& f) {
  // Falls back to a fixed message when the format gives no reason of its own.
  return f.WriteNote.empty() ? std::string("만들기는 아직 구현되지 않았다") : f.WriteNote;
}

std::string writableList(const archive::Registry& registry) { return join(registry.WritableFormats(), ", "); }

bool canceled(const Error& err, const Context& ctx) { return Is(err, ErrContextCanceled) || ctx.Done(); }

// An explicit name is tried first as a format name, then as an extension. Only when it is empty
// does the output path decide.
qv::Result<std::string> resolveWriteFormat(std::string_view name, std::string_view out,
                                           const archive::Registry& registry) {
  if (!name.empty()) {
    std::optional<archive::Format> f = registry.LookupFormat(name);
    if (!f) f = registry.FormatByExtension(name);
    if (!f) {
      return Errorf("%w: %q (쓸 수 있는 포맷: %s)", archive::ErrUnknownFormat, std::string(name),
                    writableList(registry));
    }
    if (!writable(*f)) {
      return Errorf("%w: %s %s (쓸 수 있는 포맷: %s)", archive::ErrNotSupported, std::string(name), writeNote(*f),
                    writableList(registry));
    }
    return f->Name;
  }
  // This extension only rules out a nameless case such as "out." and fills the error message. The
  // lookup itself goes through FormatForFilename on the whole path.
  const std::string ext = lastExtension(out);
  if (ext.empty()) {
    return Errorf("%w: 출력 파일에 확장자가 없어 포맷을 정할 수 없다 (--format 으로 지정)", archive::ErrUnknownFormat);
  }
  std::optional<archive::Format> f = registry.FormatForFilename(out);
  if (!f) {
    return Errorf("%w: 확장자 %q 에 해당하는 포맷이 없다 (쓸 수 있는 포맷: %s)", archive::ErrUnknownFormat, ext,
                  writableList(registry));
  }
  if (!writable(*f)) {
    return Errorf("%w: %s %s (쓸 수 있는 포맷: %s)", archive::ErrNotSupported, f->Name, writeNote(*f),
                  writableList(registry));
  }
  return f->Name;
}

creator::creator(const CreateOptions& o, std::string out_path, std::string format, Env run_env)
    : opts(o), out(std::move(out_path)), env(run_env) {
  res.Path = out;
  res.Format = std::move(format);
}

// Include is built before Exclude; if Include fails, exc keeps its default.
Error creator::buildSelectors() {
  auto include = NewSelector(opts.Include);
  if (!include.ok()) return include.error();
  inc = std::move(*include);
  auto exclude = NewSelector(opts.Exclude);
  if (!exclude.ok()) return exclude.error();
  exc = std::move(*exclude);
  return {};
}

// The callbacks capture this, so the creator must outlive every writer made with these options.
archive::WriteOptions creator::writeOptions() {
  archive::WriteOptions wo;
  wo.Codec = opts.Codec;
  wo.Level = opts.Level;
  wo.CodecParams = opts.CodecParams;
  wo.NameEncoding = opts.NameEncoding;
  wo.StoreExtensions = opts.StoreExtensions;
  wo.Threads = opts.Threads;
  wo.MemoryBudget = opts.MemoryBudget;
  wo.Reporter = rep;
  wo.OnError = [this](const Error& failure) { return onWriteError(failure); };
  wo.OnAdded = [this](const archive::Entry& e, int64_t comp, const std::vector<std::string>& notes) {
    onAdded(e, comp, notes);
  };
  wo.TempDir = vfs::SpillDirFor(out, env.fs());
  wo.FS = &env.fs();
  return wo;
}

// The compressed size is ignored. A negative size adds no bytes and reports 0. emit runs after the
// block because it takes mu itself, and the non-recursive mutex would otherwise deadlock.
void creator::onAdded(const archive::Entry& e, int64_t, const std::vector<std::string>& notes) {
  {
    std::lock_guard lock(mu);
    ++res.Items;
    if (e.IsDir) {
      ++res.Dirs;
    } else {
      ++res.Files;
      if (e.Size > 0) res.Bytes += e.Size;
    }
  }
  EntryEvent ev;
  ev.Path = e.Path;
  ev.Status = kStatusOK;
  ev.Size = e.IsDir ? 0 : std::max<int64_t>(e.Size, 0);
  ev.Notes = notes;
  emit(ev);
}

// Decides the writer's next step for one failed entry and records it for the rewrite decision.
archive::ErrorAction creator::onWriteError(const Error& failure) {
  // The archive itself cannot be written: the run ends with that, and no
  // member is to blame for it.
  if (Is(failure, archive::ErrOutputFailed)) return archive::ErrorAction::kAbort;
  // Failures without an ErrEntry are recorded with an empty path, so they never enter failedNames.
  const archive::ErrEntry* entry = As<archive::ErrEntry>(failure);
  std::string path = entry != nullptr ? entry->Path : std::string();
  const bool kept = Is(failure, archive::ErrKeptLost);
  {
    std::lock_guard lock(mu);
    // Only the first kept-entry failure is remembered.
    if (kept && !keptErr) keptErr = failure;
    if (!path.empty()) failedNames.insert(normalizeUpdatePath(path));
    if (Is(failure, archive::ErrNotTakenBack)) failedStayed = true;
    ++res.Failed;
    // Records past kMaxErrors are only counted in MoreErrors.
    if (res.Errors.size() < static_cast<size_t>(kMaxErrors)) {
      res.Errors.push_back(entry != nullptr ? *entry : archive::ErrEntry(path, "write", failure));
    } else {
      ++res.MoreErrors;
    }
  }
  EntryEvent ev;
  ev.Path = std::move(path);
  ev.Status = kStatusError;
  ev.Err = failure;
  emit(ev);
  // A lost kept entry aborts whatever the policy. Otherwise any policy other than abort becomes
  // skip.
  if (kept) return archive::ErrorAction::kAbort;
  return opts.OnError == archive::ErrorAction::kAbort ? archive::ErrorAction::kAbort : archive::ErrorAction::kSkip;
}

void creator::skip(const std::string& path, const Error& reason) {
  {
    std::lock_guard lock(mu);
    ++res.Skipped;
  }
  EntryEvent ev;
  ev.Path = path;
  ev.Status = kStatusSkip;
  ev.Err = reason;
  emit(ev);
}

// Callers must not hold mu, since emit locks it to serialise OnEntry.
void creator::emit(const EntryEvent& ev) {
  if (!opts.OnEntry) return;
  std::lock_guard lock(mu);
  opts.OnEntry(ev);
}

// An empty exclude selector never excludes anything.
bool creator::excluded(std::string_view path) const { return !exc.Empty() && exc.Match(path); }

Error creator::verify(const Context& ctx, std::vector<std::string>* undecoded) {
  archive::SetPhase(rep, archive::Phase::kVerifying);
  VerifyOptions vo;
  // Skip lets the read-back test every member instead of stopping at the first failure.
  vo.OnError = archive::ErrorAction::kSkip;
  vo.Threads = opts.Threads;
  vo.MemoryBudget = opts.MemoryBudget;
  vo.Progress = opts.Progress;
  std::mutex undecoded_mu;
  if (undecoded != nullptr) {
    // Only password or codec failures are collected, under a local mutex, and the rest stay as
    // failures.
    vo.OnEntry = [undecoded, &undecoded_mu](const EntryEvent& ev) {
      if (ev.Status != kStatusError) return;
      if (!Is(ev.Err, archive::ErrPasswordRequired) && As<archive::ErrUnsupportedCodec>(ev.Err) == nullptr) {
        return;
      }
      std::lock_guard lock(undecoded_mu);
      undecoded->push_back(ev.Path);
    };
  }
  // The archive is read back through the same registry it was written with.
  Error err;
  VerifyResult tested;
  auto reader = archive::OpenPath(ctx, out, archive::ReadOptions{}, env.registry(), env.fs());
  if (!reader.ok()) {
    err = reader.error();
  } else {
    std::tie(tested, err) = Verify(ctx, **reader, vo);
    (void)(*reader)->Close();
  }
  if (err) {
    // A cancelled test marks the result Canceled but returns no error.
    if (canceled(err, ctx)) {
      res.Canceled = true;
      return {};
    }
    return Errorf("만든 아카이브를 검증할 수 없다 (%s): %w", out, err);
  }
  res.Tested = true;
  // Collected undecoded members are not counted as corrupt: with 3 failures and 2 undecoded, 1
  // remains and the result is ErrCorrupt.
  const int failed = tested.Failed - (undecoded != nullptr ? static_cast<int>(undecoded->size()) : 0);
  if (failed > 0) {
    return Errorf("%w: 방금 만든 아카이브에서 항목 %d개가 검증에 실패했다 (%s)", archive::ErrCorrupt, failed, out);
  }
  return {};
}

std::pair<CreateResult, Error> createWith(const Context& ctx, std::string_view out, CreateOptions o,
                                          const Env& env) {
  // With no inputs the run stops before anything else and returns an empty result.
  if (o.Inputs.empty()) return {CreateResult{}, ErrNoInput};
  auto abs = env.fs().Abs(std::string(out));
  if (!abs.ok()) return {CreateResult{}, abs.error()};
  auto format = resolveWriteFormat(o.Format, *abs, env.registry());
  if (!format.ok()) return {CreateResult{}, format.error()};

  creator c(o, *abs, *format, env);
  if (Error err = c.buildSelectors()) return {c.res, err};
  // Totals are unknown while the walk runs, so the reporter starts at zero and not final.
  c.rep = archive::NewReporter(o.Progress, 0, 0);
  archive::SetTotalsFinal(c.rep, false);
  archive::SetPhase(c.rep, archive::Phase::kScanning);

  if (o.DryRun) {
    // With c.w null, the scan reports what it finds without writing, locking or creating the
    // output.
    Error err = c.scan(ctx);
    archive::Flush(c.rep, ctx);
    return {c.res, err};
  }

  // Two inputs that would become one member are refused before the output
  // exists.
  if (Error err = c.planWalk(ctx, false).err) return {c.res, err};
  // A cancellation here stops the run before any lock is taken or any output is created.
  if (Error err = ctx.Err()) {
    c.res.Canceled = true;
    return {c.res, err};
  }
  vfs::FileLockPtr held;
  // Only an overwrite can replace an existing archive, so only then is it locked.
  if (o.Overwrite) {
    auto taken = lockReplaced(ctx, c);
    if (!taken.ok()) {
      c.res.Canceled = canceled(taken.error(), ctx);
      return {c.res, taken.error()};
    }
    held = std::move(*taken);
  }
  Writing written = writeOnce(ctx, c, {});
  // Every return aborts whatever sink is current, discarding the temporary when nothing was
  // committed.
  ScopeExit discard([&written] {
    if (written.sink) (void)written.sink->Abort();
  });
  creator* run = &c;
  std::unique_ptr<creator> again;
  // A failed input whose bytes the writer could not take back (they went
  // into a compressed stream) must not stay as a member: the archive is
  // written once more without the inputs that failed, each reported once
  // already. A second writing that keeps one too is not committed.
  if (!written.err && !ctx.Err() && c.failedStayed) {
    (void)written.sink->Abort();
    CreateOptions next = o;
    // Successes were already reported by the first writing, so the second forwards only its error
    // events to the caller's callback.
    next.OnEntry = [user = o.OnEntry](const EntryEvent& ev) {
      if (user && ev.Status == kStatusError) user(ev);
    };
    again = std::make_unique<creator>(next, c.out, c.res.Format, env);
    if (Error err = again->buildSelectors()) return {c.res, err};
    again->rep = archive::NewReporter(o.Progress, 0, 0);
    archive::SetTotalsFinal(again->rep, false);
    // The first writing's failed names are held back this time.
    written = writeOnce(ctx, *again, c.failedNames);
    if (!written.err && again->failedStayed) written.err = errStayedAgain;
    // Both writings' failures are summed. For example, if the first list is full with 2 extra, and
    // the second has 3 records and 1 extra, more becomes 5 and MoreErrors becomes 6.
    again->res.Failed += c.res.Failed;
    std::vector<archive::ErrEntry> errors = std::move(c.res.Errors);
    int more = c.res.MoreErrors;
    for (archive::ErrEntry& e : again->res.Errors) keepError(errors, more, std::move(e));
    again->res.Errors = std::move(errors);
    again->res.MoreErrors = more + again->res.MoreErrors;
    // From here the result returned is the second creator's.
    run = again.get();
  }
  Error err = written.err;
  // A cancellation that came after the last item still keeps the target as
  // it was.
  if (!err) err = ctx.Err();
  if (err) {
    if (canceled(err, ctx)) run->res.Canceled = true;
    return {run->res, err};
  }

  archive::SetPhase(run->rep, archive::Phase::kFinalizing);
  // The sink takes over the lock so that the replaced archive stays locked until the commit is
  // done.
  written.sink->HoldLock(std::move(held));
  if (Error commit_err = written.sink->Commit()) return {run->res, commit_err};
  // If the stat fails, ArchiveSize is left unset without failing the run.
  if (auto st = env.fs().Stat(vfs::longPath(*abs)); st.ok()) run->res.ArchiveSize = st->Size;
  if (o.Test) {
    // The test runs after the commit, so a failed test still leaves the new archive in place.
    if (Error test_err = run->verify(ctx)) return {run->res, test_err};
  }
  return {run->res, Error{}};
}

}  // namespace detail

std::pair<CreateResult, Error> Create(const Context& ctx, std::string_view out, CreateOptions o) {
  // A default Env means the global registry and the default file system.
  return detail::createWith(ctx, out, std::move(o), detail::Env{});
}

}  // namespace qv::app
