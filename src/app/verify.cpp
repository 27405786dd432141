#include "app/verify.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>

#include "app/engine_internal.h"
#include "app/extract_internal.h"
#include "app/plan_runner.h"
#include "app/selector_internal.h"
#include "archive/binary.h"
#include "archive/detect.h"
#include "archive/reader.h"
#include "archive/reporter.h"

namespace qv::app {

namespace {

constexpr size_t kStackBufSize = 16 * 1024;

struct Verifier {
  archive::Reader& r;
  VerifyOptions opts;
  archive::EntryList listed;  // the reader's table, shared
  archive::ReporterPtr rep;
  VerifyResult res;
  std::mutex mu;  // guards every counter and the failure list of res
  // The bytes read, summed without the lock: each member adds once, and
  // with many small members the lock was a cost of its own.
  std::atomic<int64_t> bytes{0};

  const std::vector<archive::Entry>& entries() const { return *listed; }
  detail::Tally tally() {
    return detail::Tally{.Lock = &mu,
                         .Done = &res.OK,
                         .Skipped = &res.Skipped,
                         .Failed = &res.Failed,
                         .Errors = &res.Errors,
                         .MoreErrors = &res.MoreErrors,
                         .Unchecked = &res.Unchecked};
  }
};

EntryEvent verifyOne(Verifier& v, const Context& ctx, size_t index, io::Reader* stream) {
  const archive::Entry& e = v.entries()[index];
  EntryEvent ev{.Path = e.Path, .Status = kStatusOK, .Size = e.Size};
  io::ReadCloserPtr opened;
  if (stream == nullptr) {
    auto o = v.r.Open(ctx, e);
    if (!o.ok()) {
      ev.Status = kStatusError;
      ev.Err = o.error();
      return ev;
    }
    opened = std::move(*o);
    stream = opened.get();
  }
  int64_t n = 0;
  Error err;
  auto* holes = dynamic_cast<archive::HoleSkipper*>(stream);
  {
    // A member that declares a small size is read through a buffer on the
    // stack: taking a pooled one and giving it back costs two locks, as
    // much as testing a tiny member. Should it hold more, it is read in
    // more pieces.
    std::array<std::byte, kStackBufSize> small;
    std::optional<detail::PooledBuffer> pooled;
    const std::span<std::byte> buf = e.Size >= 0 && e.Size < static_cast<int64_t>(small.size())
                                         ? std::span<std::byte>(small)
                                         : pooled.emplace().Span();
    int empty_reads = 0;
    for (;;) {
      if (ctx.Done()) {
        err = ctx.Err();
        break;
      }
      // A hole holds nothing to check: it is passed over, not produced, so
      // the cost of a test follows the stored bytes, not the declared size.
      if (holes != nullptr) {
        if (const int64_t hole = holes->SkipHole(INT64_MAX); hole > 0) {
          n += hole;
          archive::AddBytes(v.rep, hole);
          continue;
        }
      }
      const io::IoResult rr = stream->Read(buf);
      if (rr.n > 0) {
        empty_reads = 0;
        n += static_cast<int64_t>(rr.n);
        archive::AddBytes(v.rep, static_cast<int64_t>(rr.n));
      }
      if (rr.err) {
        if (rr.err != io::ErrEOF) err = rr.err;
        break;
      }
      if (rr.n == 0 && ++empty_reads >= io::kMaxEmptyReads) {
        err = io::ErrNoProgress;
        break;
      }
    }
  }
  if (opened) (void)opened->Close();
  // Holes of sparse members count without being read: the sum may pass the range.
  int64_t was = v.bytes.load(std::memory_order_relaxed);
  while (!v.bytes.compare_exchange_weak(was, archive::CheckedAdd(was, n).value_or(INT64_MAX), std::memory_order_relaxed)) {
  }
  if (err) {
    ev.Status = kStatusError;
    ev.Err = err;
  }
  // Nobody watches the path without a progress sink; copying it for every
  // member would cost as much as testing a tiny one.
  if (v.opts.Progress) archive::SetPath(v.rep, e.Path);
  return ev;
}

std::pair<VerifyResult, Error> verifyNamed(const Context& ctx, archive::Reader& r, std::string name, VerifyOptions opts,
                                           const detail::Env& env) {
  Verifier v{.r = r, .opts = std::move(opts)};
  v.res.Format = r.Format();
  v.res.ArchiveNotes = archive::NotesOf(r);
  auto listed = r.Entries(ctx);
  if (!listed.ok()) return {std::move(v.res), listed.error()};
  v.listed = std::move(*listed);
  auto sel = newSelector(v.opts.Select, v.opts.SelectExact);
  if (!sel.ok()) return {std::move(v.res), sel.error()};

  std::vector<size_t> plan;
  int64_t total = 0;
  for (size_t i = 0; i < v.entries().size(); ++i) {
    const archive::Entry& e = v.entries()[i];
    if (e.IsDir || !sel->Match(e.Path)) continue;
    plan.push_back(i);
    // Declared sizes: a hostile archive may sum them past the range.
    if (e.Size > 0) total = archive::CheckedAdd(total, e.Size).value_or(INT64_MAX);
  }
  v.res.Items = static_cast<int>(plan.size());

  v.rep = archive::NewReporter(v.opts.Progress, total, v.res.Items);
  archive::SetPhase(v.rep, archive::Phase::kVerifying);
  detail::PlanRunner runner(
      r, detail::PlanConfig{
             .Op = "test", .OnError = v.opts.OnError, .OnEntry = v.opts.OnEntry, .Rep = v.rep, .Counts = v.tally()});
  Error err;
  if (v.opts.Quick) {
    v.res.OK = v.res.Items;
  } else {
    // No drive is written to: the processors and the memory alone bound the
    // workers.
    v.res.Workers = detail::PlanRunner::OnePass(r)
                        ? 1
                        : detail::workerCount(static_cast<int>(plan.size()), r.Format().ConcurrentOpen, v.opts.Threads,
                                              env.processors(), nullptr, v.opts.MemoryBudget, detail::codecMemory(r));
    err = runner.Run(
        ctx, v.entries(), plan, v.res.Workers,
        [&v](const Context& wctx, size_t index, io::Reader* data, size_t) { return verifyOne(v, wctx, index, data); });
  }
  if (!err) err = runner.RecordDamage(name, v.res.Items, total);
  archive::Flush(v.rep, ctx);
  std::lock_guard lock(v.mu);
  v.res.Bytes = v.bytes.load(std::memory_order_relaxed);
  return {std::move(v.res), std::move(err)};
}

}  // namespace

namespace detail {

std::pair<VerifyResult, Error> verifyPathWith(const Context& ctx, std::string_view archive_path, VerifyOptions opts,
                                              const Env& env) {
  const archive::ReadOptions ro = readOptions(opts);
  return withArchive<VerifyResult>(ctx, archive_path, ro, env, [&](archive::Reader& r) {
    return verifyNamed(ctx, r, flatName(archive_path), std::move(opts), env);
  });
}

}  // namespace detail

std::pair<VerifyResult, Error> Verify(const Context& ctx, archive::Reader& r, VerifyOptions opts) {
  return verifyNamed(ctx, r, "", std::move(opts), detail::Env{});
}

std::pair<VerifyResult, Error> VerifyPath(const Context& ctx, std::string_view archive_path, VerifyOptions opts) {
  return detail::verifyPathWith(ctx, archive_path, std::move(opts), detail::Env{});
}

}  // namespace qv::app
