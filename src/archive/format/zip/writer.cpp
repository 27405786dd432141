#include "archive/format/zip/writer.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/codec/block_deflate.h"
#include "archive/codec/whole_deflate.h"
#include "archive/errors.h"
#include "archive/format/zip/member_buffer.h"
#include "archive/format/zip/kept.h"
#include "archive/format/zip/records.h"
#include "archive/format/zip/write_records.h"
#include "archive/format/zip/writer_internal.h"
#include "archive/format/zip/zip.h"
#include "archive/registry.h"
#include "archive/reporter.h"
#include "archive/write_path.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/scope.h"
#include "parallel/pipeline.h"
#include "vfs/file.h"

namespace qv::archive::zip {

namespace {

Error EntryErr(const Job& j, std::string op, Error cause) {
  return NewEntryError(j.e.Path, std::move(op), std::move(cause));
}

// A kept member's failure: the rewrite must not go on without it.
Error KeptErr(const Job& j, std::string op, const Error& cause) {
  return EntryErr(j, std::move(op), Errorf("%w: %w", ErrKeptLost, cause));
}

// An input's failure that its worker already put to the error policy (a
// replacing input, which falls back to the old member under skip): the run
// ends with it, and the policy is not asked again.
const Error errAnswered = NewError("zip: 이미 답을 받은 실패");

class Answered final : public ErrorNode {
 public:
  explicit Answered(Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  std::vector<Error> Causes() const override { return {cause_}; }
  bool Is(const Error& target) const override { return target == errAnswered; }

 private:
  Error cause_;
};

// A failure of the input itself, not of the output or of the run.
bool inputFailure(const Error& err) {
  return !Is(err, ErrOutputFailed) && !Is(err, ErrContextCanceled) && As<ErrEntry>(err) != nullptr;
}

// The size a file source has as it is opened, which its reading must
// match; -1 for a source that is no file.
int64_t sizeAtOpen(io::ReadCloser& src) {
  auto* f = dynamic_cast<vfs::File*>(&src);
  if (f == nullptr) return -1;
  Result<vfs::FileInfo> info = f->Stat();
  return info && !info->IsDir() ? info->Size : -1;
}

// A file that grew or shrank while it was read gave bytes of no one moment:
// the member is refused rather than stored as if sound.
Error checkUnchanged(const Job& j, int64_t at_open, int64_t read) {
  if (at_open < 0 || at_open == read) return {};
  return EntryErr(j, "read",
                  Errorf("파일이 읽는 중에 바뀌었다 (열 때 %d 바이트, 읽은 것 %d 바이트) — 이 항목의 내용은 믿을 수 "
                         "없다",
                         at_open, read));
}

// Opens a job's source; a missing opener or stream is an error too.
Result<io::ReadCloserPtr> OpenSource(const Job& j) {
  if (!j.src) return NewError("원본이 주어지지 않음");
  Result<io::ReadCloserPtr> r = j.src();
  if (r && !*r) return NewError("원본이 주어지지 않음");
  return r;
}

// Why reading a source stopped early.
struct PumpStop {
  enum class From { kCanceled, kSource, kTake };
  From from;
  Error err;
};

// Reads src until it ends, handing every piece to take, which may stop the
// reading with an error. room() gives the span the next read fills; an empty
// one ends the reading early, without an error. A source that keeps
// returning nothing fails with io::ErrNoProgress; ctx, when given, is looked
// at before every read.
template <class Room, class Take>
std::optional<PumpStop> pump(const Context* ctx, io::Reader& src, Room room, Take take) {
  int empty = 0;
  for (;;) {
    if (ctx != nullptr && ctx->Done()) return PumpStop{PumpStop::From::kCanceled, ctx->Err()};
    const std::span<std::byte> at = room();
    if (at.empty()) return std::nullopt;
    const io::IoResult r = src.Read(at);
    if (r.n > 0) {
      empty = 0;
      if (Error err = take(std::span<const std::byte>(at.first(r.n)))) return PumpStop{PumpStop::From::kTake, err};
    } else if (!r.err && ++empty >= io::kMaxEmptyReads) {
      return PumpStop{PumpStop::From::kSource, io::ErrNoProgress};
    }
    if (r.err == io::ErrEOF) return std::nullopt;
    if (r.err) return PumpStop{PumpStop::From::kSource, r.err};
  }
}

// The result of compressing one job.
struct Member {
  Job j;
  uint32_t crc = 0;
  int64_t size = 0;
  int64_t compSize = 0;
  uint16_t method = 0;
  std::unique_ptr<SpillBuffer> data;  // none for folders and dropped data
  bool reread = false;                // stored data was dropped: copy it again from the source
  KeptLocal local;                    // a kept member's: its data is copied from the old archive
};

// A compressed member from its filled buffer; a buffer that dropped its
// stored data leaves the member to be read from its source again.
Member packed(std::unique_ptr<SpillBuffer> buf, uint16_t method, uint32_t crc, int64_t size) {
  Member m;
  m.method = method;
  m.crc = crc;
  m.size = size;
  m.compSize = buf->Len();
  if (buf->Dropped()) {
    m.reread = true;
  } else {
    m.data = std::move(buf);
  }
  return m;
}

// The buffers one whole-member compression reads into and compresses into,
// kept by the writer between members: a fresh pair of kWholeLimit-sized
// buffers for every small file would cost more in page faults than the
// compression saves.
struct WholeBuffers {
  std::unique_ptr<std::byte[]> in;   // kWholeLimit + 1 bytes: one more tells a source that outgrew the limit
  std::unique_ptr<std::byte[]> out;  // kWholeLimit bytes
  explicit operator bool() const { return in != nullptr; }
};

WholeBuffers newWholeBuffers() {
  return {std::make_unique_for_overwrite<std::byte[]>(static_cast<size_t>(kWholeLimit) + 1),
          std::make_unique_for_overwrite<std::byte[]>(static_cast<size_t>(kWholeLimit))};
}

// A writer never has more pairs in use than workers; this bound only keeps
// a pathological caller from hoarding them.
constexpr size_t kMaxIdleWholeBuffers = 64;

}  // namespace

struct Writer::Impl {
  Impl(const Context& c, io::Writer& sink, int64_t start, WriteOptions o)
      : buffered(sink, kOutputBuffer),
        out(buffered, start),
        opts(std::move(o)),
        ctx(c),
        abandon(c),
        spillFS(opts.FS != nullptr ? *opts.FS : vfs::Default()) {}

  Result<Job> newJob(const Entry& e, SourceOpener src) const;
  Result<Job> newKeptJob(const Entry& e) const;
  Error submit(const Context& ctx, const Entry& e, SourceOpener open, bool kept, const Entry* instead = nullptr);
  Result<Member> compress(const Context& pctx, Job& j);
  Result<Member> compressInput(const Context& pctx, Job& j);
  Result<Member> replaceOrKeep(const Context& pctx, Job& j);
  Result<Member> keepInstead(const Job& j);
  Result<Member> compressInto(const Context& pctx, Job& j, uint16_t method, bool count_progress);
  Result<std::optional<Member>> compressWhole(const Context& pctx, Job& j);
  Result<Member> keep(uint16_t method, uint32_t crc, int64_t size, std::span<const std::byte> data);
  Result<Member> locateKept(Job& j);
  Error emit(Member m);
  Error copyKept(const Member& m);
  Error copyFromSource(const Member& m, io::Reader& src);
  ErrorAction decide(const Error& err);
  void stop();

  // Headers and small members are a few dozen bytes to a few KiB each:
  // gathered, they reach the archive in large writes, which keeps the
  // collector (the one thread every member passes through) off the kernel.
  static constexpr size_t kOutputBuffer = size_t{1} << 20;
  io::BufferedWriter buffered;
  OffsetWriter out;
  WriteOptions opts;
  ReporterPtr rep;
  Context ctx;
  CancelScope abandon;  // stops the threads of a writer destroyed without Close
  CodecChoice codec;
  std::string nameEnc;
  std::set<std::string> storeExt;
  Budget budget;
  int level = 6;  // of the deflate codec
  IdlePool<WholeBuffers> wholeBufs{kMaxIdleWholeBuffers};
  SpillSet spills;
  vfs::FileSystem& spillFS;  // where spill files are made: the run's file system
  std::mutex errMu;
  std::string cd;  // the central headers of the members written, in output order
  // Set by KeepFrom: the archive being rewritten, its members' stored
  // records (at their Ref) and its comment.
  KeptSource* old = nullptr;
  std::vector<KeptRecord> kept;
  std::string comment;
  bool submitted = false;  // an entry went to the pipeline
  uint64_t entries = 0;
  Error writeErr;
  bool closed = false;
  // Declared last: its threads end before what they use goes.
  std::unique_ptr<parallel::Pipeline<Job, Member>> pipe;
};

Result<Job> Writer::Impl::newJob(const Entry& e, SourceOpener src) const {
  Result<std::string> path = NormalizeWritePath(e.Path);
  if (!path) return NewEntryError(e.Path, "add", path.error());
  Job j;
  j.e = e;
  j.e.Path = *path;
  if (!e.IsDir && !src) return EntryErr(j, "add", NewError("원본이 주어지지 않음"));
  j.src = std::move(src);
  StoredName stored = encodeName(e.IsDir ? *path + "/" : *path, nameEnc);
  if (Error err = checkNameLength(stored.bytes)) return EntryErr(j, "add", err);
  j.name = std::move(stored.bytes);
  j.flags = stored.flags;
  j.notes = std::move(stored.notes);
  j.method = methodFor(j.e, j.e.Path, codec, storeExt);
  return j;
}

// A kept member goes in under its stored name bytes, whatever a new input's
// name would have to be; the name checks are for new inputs only.
Result<Job> Writer::Impl::newKeptJob(const Entry& e) const {
  if (old == nullptr || e.Ref < 0 || static_cast<size_t>(e.Ref) >= kept.size()) {
    return NewEntryError(e.Path, "add", NewError("zip: 다시 쓰는 아카이브의 항목이 아니다"));
  }
  const KeptRecord& k = kept[static_cast<size_t>(e.Ref)];
  Job j;
  j.e = e;
  j.name = k.name;
  j.flags = k.flags;
  j.method = k.method;
  j.kept = &k;
  return j;
}

Result<Member> Writer::Impl::compress(const Context& pctx, Job& j) {
  if (j.kept != nullptr) return locateKept(j);
  if (j.instead) return replaceOrKeep(pctx, j);
  return compressInput(pctx, j);
}

// A replacing input whose reading fails is put to the policy here, where the
// job is still at hand: under skip the old member takes its place.
Result<Member> Writer::Impl::replaceOrKeep(const Context& pctx, Job& j) {
  for (bool retried = false;; retried = true) {
    Result<Member> m = compressInput(pctx, j);
    if (m || !inputFailure(m.error())) return m;
    const ErrorAction a = decide(m.error());
    if (a == ErrorAction::kRetry && !retried) continue;
    if (a != ErrorAction::kSkip) return Error(std::make_shared<Answered>(m.error()));
    return keepInstead(j);
  }
}

// The old member a failed replacing input leaves in its place.
Result<Member> Writer::Impl::keepInstead(const Job& j) {
  Result<Job> kept_job = newKeptJob(*j.instead);
  if (!kept_job) return KeptErr(j, "add", kept_job.error());
  kept_job->keptInstead = true;
  return locateKept(*kept_job);
}

Result<Member> Writer::Impl::compressInput(const Context& pctx, Job& j) {
  if (j.e.IsDir) {
    Member m;
    m.j = std::move(j);
    return m;
  }
  if (j.method == kMethodDeflate && j.e.Size <= kWholeLimit) {
    Result<std::optional<Member>> whole = compressWhole(pctx, j);
    if (!whole) return whole.error();
    if (*whole) {
      (*whole)->j = std::move(j);
      return std::move(**whole);
    }
    // The source outgrew the limit since it was listed: streamed below.
  }
  Result<Member> first = compressInto(pctx, j, j.method, true);
  if (!first) return first;
  // A member that did not shrink is stored; its bytes were counted already.
  if (j.method != kMethodStore && first->size > 0 && first->compSize >= first->size) {
    Result<Member> stored = compressInto(pctx, j, kMethodStore, false);
    if (stored) {
      first->data.reset();
      stored->j = std::move(j);
      return stored;
    }
  }
  first->j = std::move(j);
  return first;
}

Result<Member> Writer::Impl::compressInto(const Context& pctx, Job& j, uint16_t method, bool count_progress) {
  Result<io::ReadCloserPtr> opened = OpenSource(j);
  if (!opened) return EntryErr(j, "open", opened.error());
  io::ReadCloserPtr src = std::move(*opened);
  ScopeExit close_source([&] { (void)src->Close(); });

  auto buf = std::make_unique<SpillBuffer>(budget.slotLimit, opts.TempDir, spills, method == kMethodStore, spillFS);
  // A member too large for one call is cut into blocks that every worker
  // thread can help with: the few large files of a tree would otherwise
  // each keep one core busy long after the small ones are done.
  Result<io::WriteCloserPtr> cw = method == kMethodDeflate
                                      ? codec::NewBlockDeflateWriter(level, budget.blockThreads, *buf)
                                      : NewCodecWriter("store", *buf, codec.params);
  if (!cw) return EntryErr(j, "compress", cw.error());

  const int64_t at_open = sizeAtOpen(*src);
  PooledBuffer rb(readBuffers());
  uint32_t crc = 0;
  int64_t size = 0;
  const std::optional<PumpStop> stop =
      pump(&pctx, *src, [&] { return rb.Span(); }, [&](std::span<const std::byte> got) -> Error {
        crc = crc32Of(crc, got.data(), got.size());
        if (Error err = (*cw)->Write(got).err) return err;
        size += static_cast<int64_t>(got.size());
        // A retried pass counts only what the failed one did not reach.
        if (count_progress && size > j.counted) {
          AddBytes(rep, size - j.counted);
          j.counted = size;
        }
        return {};
      });
  if (stop) {
    switch (stop->from) {
      case PumpStop::From::kCanceled: return stop->err;
      case PumpStop::From::kSource: return EntryErr(j, "read", stop->err);
      case PumpStop::From::kTake: return buf->Err() ? OutputError(buf->Err()) : EntryErr(j, "compress", stop->err);
    }
  }
  if (Error err = checkUnchanged(j, at_open, size)) return err;
  // A spill file that cannot be written is the archive's own failure (a full
  // disk fails every member after it too), never this member's.
  if (Error err = (*cw)->Close()) return buf->Err() ? OutputError(buf->Err()) : EntryErr(j, "compress", err);
  if (buf->Err()) return OutputError(buf->Err());
  cw->reset();  // lets go of the buffer before it moves
  return packed(std::move(buf), method, crc, size);
}

Result<std::optional<Member>> Writer::Impl::compressWhole(const Context& pctx, Job& j) {
  Result<io::ReadCloserPtr> opened = OpenSource(j);
  if (!opened) return EntryErr(j, "open", opened.error());
  io::ReadCloserPtr src = std::move(*opened);
  ScopeExit close_source([&] { (void)src->Close(); });
  const int64_t at_open = sizeAtOpen(*src);
  WholeBuffers b = wholeBufs.Take();
  if (!b) b = newWholeBuffers();
  ScopeExit give_back([&] { wholeBufs.Put(std::move(b)); });

  // Read in steps, so that progress moves and a cancellation is seen within
  // a large member.
  constexpr int64_t kStep = 1024 * 1024;
  const std::span<std::byte> in(b.in.get(), static_cast<size_t>(kWholeLimit) + 1);
  int64_t size = 0;
  const std::optional<PumpStop> stop = pump(
      &pctx, *src,
      [&] {
        // Past the limit the room is empty: the member is too large for
        // one call and the reading stops.
        return size > kWholeLimit ? std::span<std::byte>()
                                  : in.subspan(static_cast<size_t>(size),
                                               static_cast<size_t>(std::min(kStep, kWholeLimit + 1 - size)));
      },
      [&](std::span<const std::byte> got) -> Error {
        size += static_cast<int64_t>(got.size());
        if (size > j.counted) {
          AddBytes(rep, size - j.counted);
          j.counted = size;
        }
        return {};
      });
  if (stop) {
    if (stop->from == PumpStop::From::kCanceled) return stop->err;
    return EntryErr(j, "read", stop->err);
  }
  if (size > kWholeLimit) return std::optional<Member>();
  if (Error err = checkUnchanged(j, at_open, size)) return err;

  const std::span<const std::byte> data = in.first(static_cast<size_t>(size));
  const uint32_t crc = codec::whole::Crc32(0, data);
  // Room for one byte less than the input: what does not fit would not
  // have shrunk, and is stored instead.
  Result<size_t> packed =
      size > 1 ? codec::whole::Deflate(level, data, std::span(b.out.get(), static_cast<size_t>(size - 1))) : size_t{0};
  if (!packed) return EntryErr(j, "compress", packed.error());
  Result<Member> m = *packed > 0 ? keep(kMethodDeflate, crc, size, std::span<const std::byte>(b.out.get(), *packed))
                                 : keep(kMethodStore, crc, size, data);
  if (!m) return m.error();
  return std::optional<Member>(std::move(*m));
}

// The member of method whose compressed bytes are data, in a buffer of its
// own until the collector writes it.
Result<Member> Writer::Impl::keep(uint16_t method, uint32_t crc, int64_t size, std::span<const std::byte> data) {
  auto buf = std::make_unique<SpillBuffer>(budget.slotLimit, opts.TempDir, spills, method == kMethodStore, spillFS);
  if (Error err = buf->Write(data).err) return OutputError(err);
  return packed(std::move(buf), method, crc, size);
}

// A kept member's compressed bytes stay where they are until the collector
// copies them; the worker only finds them.
Result<Member> Writer::Impl::locateKept(Job& j) {
  const KeptRecord& k = *j.kept;
  Result<KeptLocal> local = old->LocalOf(j.e);
  if (!local) return KeptErr(j, "read", local.error());
  Member m;
  m.local = std::move(*local);
  m.method = k.method;
  m.crc = k.crc;
  m.size = k.size;
  m.compSize = k.compSize;
  m.j = std::move(j);
  return m;
}

Error Writer::Impl::emit(Member m) {
  io::ReadCloserPtr again;
  ScopeExit close_again([&] {
    if (again) (void)again->Close();
  });
  if (m.reread) {
    Result<io::ReadCloserPtr> opened = OpenSource(m.j);
    if (!opened) {
      const Error err = EntryErr(m.j, "open", opened.error());
      if (decide(err) != ErrorAction::kSkip) return err;
      if (!m.j.instead) return {};
      Result<Member> instead = keepInstead(m.j);
      if (!instead) {
        (void)decide(instead.error());
        return instead.error();
      }
      m = std::move(*instead);
    } else {
      again = std::move(*opened);
    }
  }

  const int64_t offset = out.N();
  const bool is_kept = m.j.kept != nullptr;
  const MemberRecord rec{.entry = &m.j.e,
                         .name = m.j.name,
                         .flags = m.j.flags,
                         .method = m.method,
                         .crc = m.crc,
                         .size = m.size,
                         .compSize = m.compSize,
                         .offset = offset,
                         .big = big64For(m.size, m.compSize, offset),
                         .kept = m.j.kept,
                         .localExtra = m.local.extra,
                         .localVersion = m.local.versionNeeded};
  // Both headers are built before anything of the member is written, so a
  // refused member leaves no trace in the archive.
  Result<std::string> local = localHeader(rec);
  Result<std::string> central = local ? centralHeader(rec) : Result<std::string>(local.error());
  if (!central) {
    const Error err = is_kept ? KeptErr(m.j, "add", central.error()) : EntryErr(m.j, "add", central.error());
    return decide(err) == ErrorAction::kSkip && !is_kept ? Error() : err;
  }
  if (Error err = out.Write(io::AsBytes(*local)).err) return OutputError(err);
  if (is_kept) {
    if (Error err = copyKept(m)) return err;
    if ((m.j.flags & kFlagDescriptor) != 0) {
      if (Error err = out.Write(io::AsBytes(dataDescriptor(rec))).err) return OutputError(err);
    }
  } else if (again) {
    if (Error err = copyFromSource(m, *again)) return err;
  } else if (m.data) {
    // Reads the spill file and writes the archive: both are the output's.
    if (Error err = m.data->CopyTo(out)) return OutputError(err);
  }
  m.data.reset();
  cd += *central;
  ++entries;

  SetPath(rep, m.j.e.Path);
  AddItems(rep, 1);
  if (opts.OnAdded) {
    Entry added = m.j.e;
    added.CompSize = m.compSize;
    added.Size = m.size;
    added.CRC32 = m.crc;
    added.HasCRC = true;
    added.Codec = methodName(m.method);
    added.NameEnc = (m.j.flags & kFlagUTF8) != 0 || nameEnc == "utf-8" ? std::string("utf-8") : nameEnc;
    opts.OnAdded(added, m.compSize, m.j.notes);
  }
  if (m.j.keptInstead && opts.OnKeptInstead) opts.OnKeptInstead(m.j.e);
  return {};
}

// Once the local header is out, a kept member that cannot be copied whole
// leaves the archive broken: it ends the writing.
Error Writer::Impl::copyKept(const Member& m) {
  if (m.compSize == 0) return {};
  Result<io::ReadCloserPtr> data = old->Data(m.local, m.compSize);
  if (!data) {
    const Error err = KeptErr(m.j, "read", data.error());
    (void)decide(err);
    return err;
  }
  ScopeExit close_data([&] { (void)(*data)->Close(); });
  io::LimitedReader limited(**data, m.compSize);
  PooledBuffer rb(readBuffers());
  int64_t n = 0;
  const std::optional<PumpStop> stop =
      pump(&ctx, limited, [&] { return rb.Span(); }, [&](std::span<const std::byte> got) -> Error {
        n += static_cast<int64_t>(got.size());
        return out.Write(got).err;
      });
  Error cause;
  if (stop) {
    if (stop->from == PumpStop::From::kTake) return OutputError(stop->err);
    if (stop->from == PumpStop::From::kCanceled) return stop->err;
    cause = stop->err;
  } else if (n != m.compSize) {
    cause = Errorf("%w: 압축된 데이터가 %d 바이트에서 끝났다 (%d 바이트여야 한다)", ErrCorrupt, n, m.compSize);
  }
  if (cause) {
    const Error err = KeptErr(m.j, "read", cause);
    (void)decide(err);
    return err;
  }
  AddBytes(rep, m.size);
  return {};
}

Error Writer::Impl::copyFromSource(const Member& m, io::Reader& src) {
  io::LimitedReader limited(src, m.size);
  PooledBuffer rb(readBuffers());
  uint32_t crc = 0;
  int64_t n = 0;
  const std::optional<PumpStop> stop =
      pump(nullptr, limited, [&] { return rb.Span(); }, [&](std::span<const std::byte> got) -> Error {
        crc = crc32Of(crc, got.data(), got.size());
        n += static_cast<int64_t>(got.size());
        return out.Write(got).err;
      });
  if (stop) return stop->from == PumpStop::From::kTake ? OutputError(stop->err) : EntryErr(m.j, "read", stop->err);
  if (n != m.size || crc != m.crc) {
    return EntryErr(m.j, "write",
                    Errorf("압축하는 동안 원본이 바뀌었다 (크기 %d→%d, crc %08x→%08x): 원본을 고치는 프로그램을 "
                           "멈추고 다시 만든다",
                           m.size, n, m.crc, crc));
  }
  return {};
}

ErrorAction Writer::Impl::decide(const Error& err) {
  if (!opts.OnError || Is(err, ErrOutputFailed)) return ErrorAction::kAbort;
  const Error entry_err = As<ErrEntry>(err) != nullptr ? err : NewEntryError("", "add", err);
  ErrorAction a = ErrorAction::kAbort;
  try {
    std::lock_guard lock(errMu);
    a = opts.OnError(entry_err);
  } catch (...) {
    return ErrorAction::kAbort;  // a handler that cannot answer leaves the entry failed
  }
  return a == ErrorAction::kSkip || a == ErrorAction::kRetry ? a : ErrorAction::kAbort;
}

void Writer::Impl::stop() {
  abandon.Cancel();
  if (pipe) (void)pipe->Close();
  spills.Cleanup();
}

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Writer::~Writer() {
  if (impl_ && !impl_->closed) {
    impl_->closed = true;
    impl_->stop();
  }
}

Error Writer::Impl::submit(const Context& c, const Entry& e, SourceOpener open, bool is_kept, const Entry* instead) {
  if (closed) return NewError("zip: 닫힌 라이터에 Add");
  if (c.Done()) return c.Err();
  try {
    Result<Job> job = is_kept ? newKeptJob(e) : newJob(e, std::move(open));
    if (!job) return job.error();
    if (instead != nullptr) job->instead = *instead;
    submitted = true;
    // A kept member costs its worker one read of its local header: kept
    // members travel in batches, not one thread hand-over each.
    return pipe->Submit(std::move(*job), is_kept ? kLocalLen : parallel::kCostUnknown);
  } catch (...) {
    return CurrentExceptionError(ErrNoMemory, ErrInternal);
  }
}

Error Writer::Add(const Context& ctx, const Entry& entry, SourceOpener open) {
  return impl_->submit(ctx, entry, std::move(open), false);
}

Error Writer::AddKept(const Context& ctx, const Entry& entry) { return impl_->submit(ctx, entry, {}, true); }

Error Writer::AddReplacing(const Context& ctx, const Entry& entry, SourceOpener open, const Entry& old) {
  if (impl_->old == nullptr) return NewError("zip: AddReplacing 은 KeepFrom 다음에만 부른다");
  return impl_->submit(ctx, entry, std::move(open), false, &old);
}

Error Writer::KeepFrom(const Context& ctx, archive::Reader& old) {
  Impl& w = *impl_;
  if (w.closed || w.submitted || w.old != nullptr) return NewError("zip: KeepFrom 은 첫 항목보다 먼저 한 번만 부른다");
  auto* zr = dynamic_cast<KeptSource*>(&old);
  if (zr == nullptr) return Errorf("%w: ZIP 이 아닌 아카이브의 항목은 그대로 옮길 수 없다", ErrNotSupported);
  try {
    Result<std::vector<KeptRecord>> records = zr->KeptRecords(ctx);
    if (!records) return records.error();
    // Nothing else writes yet: the prefix goes first, and every offset after
    // it counts from the start of the file, as a self-extractor needs.
    if (Error err = zr->CopyPrefix(ctx, w.out)) return err;
    w.kept = std::move(*records);
    w.comment = zr->Comment();
    w.old = zr;
    return {};
  } catch (...) {
    return CurrentExceptionError(ErrNoMemory, ErrInternal);
  }
}

Error Writer::Close() {
  Impl& w = *impl_;
  if (w.closed) return w.writeErr;
  w.closed = true;
  Error err = w.pipe->Close();
  w.spills.Cleanup();
  // The pipeline does not report a cancellation that no worker saw: a
  // cancelled run must never end in a complete-looking archive.
  if (!err) err = w.ctx.Err();
  if (!err) {
    try {
      err = writeCentralDirectory(w.ctx, w.out, w.cd, w.entries, w.rep, w.comment);
      if (!err) err = w.buffered.Flush();
    } catch (...) {
      err = CurrentExceptionError(ErrNoMemory, ErrInternal);
    }
  }
  w.writeErr = err;
  return err;
}

int64_t Writer::Size() const { return impl_->out.N() - static_cast<int64_t>(impl_->buffered.Buffered()); }

Result<std::unique_ptr<Writer>> newWriterAt(const Context& ctx, io::Writer* out, WriteOptions o, int64_t start) {
  if (out == nullptr) return NewError("zip: 출력이 주어지지 않음");
  if (o.VolumeSize > 0) return Errorf("%w: 분할 압축(--volume)은 아직 구현되지 않았다", ErrNotSupported);
  if (!o.Password.empty()) {
    return Errorf("%w: 암호가 걸린 ZIP 을 만드는 것은 아직 구현되지 않았다 (읽기는 된다)", ErrNotSupported);
  }
  try {
    Result<CodecChoice> codec = resolveCodec(o);
    if (!codec) return codec.error();
    Result<std::string> name_enc = resolveNameEncoding(o.NameEncoding);
    if (!name_enc) return name_enc.error();

    auto impl = std::make_unique<Writer::Impl>(ctx, *out, start, std::move(o));
    Writer::Impl& w = *impl;
    w.codec = std::move(*codec);
    w.nameEnc = std::move(*name_enc);
    w.storeExt = resolveStoreExtensions(w.opts);
    w.level = static_cast<int>(w.codec.params.Int("level", 6));
    w.budget = resolveBudget(w.opts.MemoryBudget, w.opts.Threads, workerMemory(w.codec),
                             codec::BlockDeflate::MemoryPerThread(w.level), parallel::ProcessorCount());
    w.rep = w.opts.Reporter ? w.opts.Reporter : NewReporter(w.opts.Progress, 0, 0);
    SetPhase(w.rep, Phase::kCompressing);

    parallel::Options po;
    po.Workers = w.budget.workers;
    po.QueueFactor = kQueueFactor;
    po.MaxRetries = 1;  // a retry answer runs the member once more
    po.OnError = [&w](const Error& err) {
      if (Is(err, errAnswered)) return parallel::Action::kAbort;
      const ErrorAction a = w.decide(err);
      // Whatever the answer, the archive is not completed without a member
      // it was told to keep.
      if (Is(err, ErrKeptLost)) return parallel::Action::kAbort;
      switch (a) {
        case ErrorAction::kSkip: return parallel::Action::kSkip;
        case ErrorAction::kRetry: return parallel::Action::kRetry;
        default: return parallel::Action::kAbort;
      }
    };
    w.pipe = parallel::Pipeline<Job, Member>::Start(
        w.abandon.Ctx(), std::move(po), [&w](const Context& pctx, Job& j) { return w.compress(pctx, j); },
        [&w](Member m) { return w.emit(std::move(m)); });
    return std::make_unique<Writer>(std::move(impl));
  } catch (...) {
    return CurrentExceptionError(ErrNoMemory, ErrInternal);
  }
}

Result<std::unique_ptr<Writer>> NewWriter(const Context& ctx, io::Writer* out, WriteOptions o) {
  return newWriterAt(ctx, out, std::move(o), 0);
}

}  // namespace qv::archive::zip
