#include "app/verify.h"

#include <algorithm>
#include <mutex>

#include "app/engine_internal.h"
#include "app/extract_internal.h"
#include "app/selector_internal.h"
#include "archive/detect.h"
#include "archive/reporter.h"
#include "parallel/pipeline.h"
#include "parallel/processors.h"

namespace qv::app {

namespace {

struct Verifier {
  archive::Reader& r;
  VerifyOptions opts;
  std::string name;  // the archive's own, for its damage; empty when unknown
  detail::DamageCheck damage;
  archive::EntryList listed;  // the reader's table, shared
  archive::ReporterPtr rep;
  VerifyResult res;
  std::mutex mu;  // guards every counter and the failure list of res

  const std::vector<archive::Entry>& entries() const { return *listed; }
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
    detail::PooledBuffer buf;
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
      const io::IoResult rr = stream->Read(buf.span());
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
  {
    std::lock_guard lock(v.mu);
    v.res.Bytes += n;
  }
  if (err) {
    ev.Status = kStatusError;
    ev.Err = err;
  }
  archive::SetPath(v.rep, e.Path);
  return ev;
}

void record(Verifier& v, const EntryEvent& ev) {
  archive::AddItems(v.rep, 1);
  {
    std::lock_guard lock(v.mu);
    if (ev.Status == kStatusOK) {
      ++v.res.OK;
    } else if (ev.Status == kStatusSkip) {
      ++v.res.Skipped;
    } else {
      ++v.res.Failed;
      detail::keepError(v.res.Errors, v.res.MoreErrors, archive::ErrEntry(ev.Path, "test", ev.Err));
    }
  }
  if (v.opts.OnEntry) v.opts.OnEntry(ev);
}

bool aborts(const Verifier& v, const EntryEvent& ev) {
  return ev.Status == kStatusError && v.opts.OnError == archive::ErrorAction::kAbort;
}

// verifyOne, telling the damage check of a failed entry.
EntryEvent checkOne(Verifier& v, const Context& ctx, size_t index, io::Reader* stream) {
  EntryEvent ev = verifyOne(v, ctx, index, stream);
  if (ev.Status == kStatusError) v.damage.Failed(v.entries()[index]);
  return ev;
}

// The archive's own damage, after its members: one more failed item. Its
// error under abort.
Error recordDamage(Verifier& v, int64_t total) {
  Error damage = v.damage.Pending();
  if (!damage) return {};
  {
    std::lock_guard lock(v.mu);
    ++v.res.Items;
    archive::SetTotals(v.rep, total, v.res.Items);
  }
  const EntryEvent ev{.Path = v.name, .Status = kStatusError, .Err = damage};
  record(v, ev);
  return aborts(v, ev) ? damage : Error();
}

Error runSolid(Verifier& v, const Context& ctx, archive::SolidReader& sr, const std::vector<size_t>& plan) {
  v.res.Workers = 1;
  Error err = detail::streamPlan(
      ctx, sr, v.entries(),
      [&](size_t index, io::Reader& data) -> Error {
        EntryEvent ev = checkOne(v, ctx, index, &data);
        record(v, ev);
        return aborts(v, ev) ? ev.Err : Error();
      },
      plan);
  if (err) return err;
  return ctx.Err();
}

Error runWorkers(Verifier& v, const Context& ctx, const std::vector<size_t>& plan) {
  int n = 1;
  if (plan.size() > 1 && v.r.Format().ConcurrentOpen) {
    if (v.opts.Threads >= 1) {
      n = v.opts.Threads;
    } else {
      const int most = std::min(static_cast<int>(plan.size()), parallel::ProcessorCount());
      n = parallel::WorkerCount(v.opts.MemoryBudget,
                                detail::codecMemory(v.r) + static_cast<int64_t>(detail::kCopyBufSize), most);
    }
  }
  v.res.Workers = n;
  parallel::Options po;
  po.Workers = n;
  auto pipe = parallel::Pipeline<size_t, EntryEvent>::Start(
      ctx, po,
      [&v](const Context& wctx, size_t& index) -> qv::Result<EntryEvent> {
        EntryEvent ev = checkOne(v, wctx, index, nullptr);
        if (aborts(v, ev)) {
          // An entry cut short because another one ended the test did not
          // fail itself: it is dropped uncounted like the sink's leftovers.
          if (!Is(ev.Err, ErrContextCanceled)) record(v, ev);
          return ev.Err;
        }
        return ev;
      },
      [&v](EntryEvent ev) -> Error {
        record(v, ev);
        return {};
      });
  Error refused;
  for (size_t index : plan) {
    if (Error err = pipe->Submit(index, v.entries()[index].Size)) {
      refused = err;
      break;
    }
  }
  if (Error err = pipe->Close()) return err;
  if (refused && refused != parallel::ErrAborted) return refused;
  return ctx.Err();
}

std::pair<VerifyResult, Error> verifyNamed(const Context& ctx, archive::Reader& r, std::string name,
                                           VerifyOptions opts) {
  Verifier v{.r = r, .opts = std::move(opts), .name = std::move(name), .damage = detail::DamageCheck(r)};
  v.res.Format = r.Format();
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
    if (e.Size > 0) total += e.Size;
  }
  v.res.Items = static_cast<int>(plan.size());

  v.rep = archive::NewReporter(v.opts.Progress, total, v.res.Items);
  archive::SetPhase(v.rep, archive::Phase::kVerifying);
  Error err;
  if (v.opts.Quick) {
    v.res.OK = v.res.Items;
  } else if (archive::SolidReader* sr = detail::solidReader(r)) {
    err = runSolid(v, ctx, *sr, plan);
  } else {
    err = runWorkers(v, ctx, plan);
  }
  if (!err) err = recordDamage(v, total);
  archive::Flush(v.rep, ctx);
  std::lock_guard lock(v.mu);
  return {std::move(v.res), std::move(err)};
}

}  // namespace

std::pair<VerifyResult, Error> Verify(const Context& ctx, archive::Reader& r, VerifyOptions opts) {
  return verifyNamed(ctx, r, "", std::move(opts));
}

std::pair<VerifyResult, Error> VerifyPath(const Context& ctx, std::string_view archive_path, VerifyOptions opts) {
  auto opened = archive::OpenPath(ctx, archive_path, detail::readOptions(opts));
  if (!opened.ok()) return {VerifyResult{}, opened.error()};
  archive::ReaderPtr r = std::move(*opened);
  auto out = verifyNamed(ctx, *r, detail::flatName(archive_path), std::move(opts));
  (void)r->Close();
  return out;
}

}  // namespace qv::app
