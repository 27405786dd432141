// Opening a stream kind: the TAR reader over the decoded stream, or the
// one-entry reader of this file.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "archive/codec/gzip.h"
#include "archive/codec/gzip_index.h"
#include "archive/codec/trailer.h"
#include "archive/errors.h"
#include "archive/format/stream/first_decoding.h"
#include "archive/format/stream/kinds.h"
#include "archive/format/tar/tar.h"
#include "archive/registry.h"
#include "base/exception.h"
#include "base/scope.h"
#include "parallel/pipeline.h"
#include "parallel/processors.h"
#include "parallel/read_ahead.h"

namespace qv::archive::stream {

namespace {

// How many decoded bytes decide between a tar and a one-entry archive.
constexpr size_t kPeek = 1024;

// How much of an all-zero stream is read at a time to see whether it stays
// zero to its end.
constexpr size_t kZeroChunk = 64 * 1024;

// Threads that decode one indexed gzip member: more only hold memory while
// the files are written no faster.
constexpr int kMaxGzipWorkers = 4;

// What is wrong with the stream beyond its data: bytes after its end that
// belong to no stream (found by whichever thread reads the entry to its
// end), or an end that the opening or a listing found cut or damaged. The
// first found is kept; asked for by Damaged().
class TrailerSlot {
 public:
  void Set(const Error& err, int64_t ref = -1) {
    std::lock_guard lock(mu_);
    if (!err_) {
      err_ = err;
      ref_ = ref;
    }
  }
  DamageReport::Damage Get() const {
    std::lock_guard lock(mu_);
    return {err_, ref_};
  }

 private:
  mutable std::mutex mu_;
  Error err_;
  int64_t ref_ = -1;
};

// The decoder handed out by Open; a later Open or Close closes it under the
// caller, whose reads then fail instead of touching a closed decoder.
struct LiveDecoder {
  io::ReadCloserPtr dec;
  bool closed = false;
  void close() {
    if (closed) return;
    closed = true;
    (void)dec->Close();
  }
};

// The entry's data ends where the stream's decoded data ends: bytes after
// the stream do not fail the entry, whose data is whole and checked, but go
// to the slot as the archive's damage.
class DecoderHandle final : public io::ReadCloser {
 public:
  DecoderHandle(std::shared_ptr<LiveDecoder> live, std::shared_ptr<TrailerSlot> trailer)
      : live_(std::move(live)), trailer_(std::move(trailer)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    if (live_->closed) return {0, io::ErrClosed};
    io::IoResult got = live_->dec->Read(p);
    if (got.err && Is(got.err, codec::ErrTrailingBytes)) {
      trailer_->Set(got.err);
      got.err = io::ErrEOF;
    }
    return got;
  }
  Error Close() override {
    live_->close();
    return {};
  }

 private:
  std::shared_ptr<LiveDecoder> live_;
  std::shared_ptr<TrailerSlot> trailer_;
};

// The one entry; bytes after the stream are its damage report, known once
// something (the peek at opening, or a reading of the entry) decoded to the
// stream's end. A cut or damaged end is known at opening where the format's
// headers tell it, else once a listing asks (CheckEnd) or the entry is read.
class Single final : public Reader, public DamageReport, public EndCheck {
 public:
  // end: what the opening found at the stream's end (ref 0: the entry's
  // data is cut or damaged); decode_end: no header tells where the stream
  // ends, so CheckEnd decodes it.
  Single(std::shared_ptr<SeekableInput> in, tar::ReopenFn reopen, Entry e, FormatInfo info, Damage end,
         bool decode_end)
      : in_(std::move(in)), open_(std::move(reopen)), entry_(std::move(e)), info_(std::move(info)),
        listed_(std::make_shared<const std::vector<Entry>>(1, entry_)), trailer_(std::make_shared<TrailerSlot>()),
        decodeEnd_(decode_end && !end.Err) {
    if (end.Err) trailer_->Set(end.Err, end.Ref);
  }
  ~Single() override {
    if (live_) live_->close();
  }

  Result<EntryList> Entries(const Context& ctx) override {
    if (Error err = ctx.Err()) return err;
    return listed_;
  }
  FormatInfo Format() const override { return info_; }

  Result<io::ReadCloserPtr> Open(const Context& ctx, const Entry& e) override {
    if (Error err = ctx.Err()) return err;
    if (e.Ref != 0) return NewEntryError(e.Path, "open", NewError("이 아카이브의 항목이 아니다"));
    if (live_) live_->close();
    live_.reset();
    Result<io::ReadCloserPtr> dec = open_();
    if (!dec) return NewEntryError(e.Path, "open", dec.error());
    live_ = std::make_shared<LiveDecoder>();
    live_->dec = std::move(*dec);
    return io::ReadCloserPtr(std::make_unique<DecoderHandle>(live_, trailer_));
  }

  Damage Damaged() const override { return trailer_->Get(); }

  Error CheckEnd(const Context& ctx) override {
    if (!decodeEnd_) return {};
    decodeEnd_ = false;
    Result<io::ReadCloserPtr> dec = open_();
    if (!dec) {
      trailer_->Set(Errorf("%w: 압축 스트림을 다시 열지 못했다: %w", ErrCorrupt, dec.error()), 0);
      return {};
    }
    ScopeExit close([&dec] { (void)(*dec)->Close(); });
    std::vector<std::byte> buf(kZeroChunk);
    int64_t decoded = 0;
    int empty = 0;
    for (;;) {
      if (Error err = ctx.Err()) return err;
      const io::IoResult got = (*dec)->Read(buf);
      decoded += static_cast<int64_t>(got.n);
      if (got.err == io::ErrEOF || (got.err && Is(got.err, codec::ErrTrailingBytes))) {
        if (got.err != io::ErrEOF) trailer_->Set(got.err);
        sized(decoded);
        return {};
      }
      if (got.err) {
        trailer_->Set(Errorf("%w: 압축 스트림의 끝을 확인하지 못했다: %w", ErrCorrupt, got.err), 0);
        sized(-1);
        return {};
      }
      if (got.n != 0) {
        empty = 0;
      } else if (++empty >= io::kMaxEmptyReads) {
        trailer_->Set(Errorf("%w: 압축 스트림의 끝을 확인하지 못했다: %w", ErrCorrupt, io::ErrNoProgress), 0);
        return {};
      }
    }
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    if (live_) live_->close();
    return in_->Close();
  }

 private:
  std::shared_ptr<SeekableInput> in_;
  tar::ReopenFn open_;
  Entry entry_;
  FormatInfo info_;
  EntryList listed_;
  std::shared_ptr<LiveDecoder> live_;
  std::shared_ptr<TrailerSlot> trailer_;
  bool decodeEnd_ = false;
  bool closed_ = false;

  // The listed size once the stream was decoded (-1: its end is damaged).
  void sized(int64_t n) {
    entry_.Size = n;
    listed_ = std::make_shared<const std::vector<Entry>>(1, entry_);
  }
};

// trailing: what the peek at opening found after the stream, if anything.
Result<ReaderPtr> newSingle(const Kind& k, const Context& ctx, std::shared_ptr<SeekableInput> in,
                            tar::ReopenFn reopen, const std::string& stored_name, const Time& stored_time,
                            const Error& trailing) {
  if (Error err = ctx.Err()) return err;
  Entry e;
  const std::string name = innerName(stored_name, in->Name(), k);
  e.SetName(name, name);
  const StreamEnd end = streamEnd(k, *in);
  e.Size = end.size;
  e.CompSize = in->Size();
  e.ModTime = stored_time;
  e.Codec = k.codec;
  e.NameEnc = "utf-8";
  e.Mode = 0644;
  e.Ref = 0;
  FormatInfo info;
  info.Name = k.name;
  info.Volumes = 1;
  info.Codecs = {k.codec};
  info.Solid = false;
  info.ConcurrentOpen = false;
  DamageReport::Damage damage = end.damage;
  if (!damage.Err && trailing) damage = {trailing, -1};
  return ReaderPtr(std::make_unique<Single>(std::move(in), std::move(reopen), std::move(e), std::move(info), damage,
                                            end.decode));
}

// A tar.gz is decoded once by the scan and again by every pass over its
// members. The scan's decoder notes access points on its way, and each
// decoding after it splits the member among threads at those points, within
// the memory budget; without an index (several members, a stream too large)
// every decoding is the one-thread one.
tar::ReopenFn indexedGzip(SeekableInput* raw, int threads, int64_t memory_budget, tar::ReopenFn one_thread,
                          std::shared_ptr<FirstDecoding> first) {
  auto slot = std::make_shared<codec::gzip::AccessIndexSlot>();
  const int max_workers = std::min(threads > 0 ? threads : parallel::ProcessorCount(), kMaxGzipWorkers);
  return [raw, slot, max_workers, memory_budget, one_thread, first]() -> Result<io::ReadCloserPtr> {
    if (std::shared_ptr<const codec::gzip::AccessIndex> index = slot->Get()) {
      const int workers = parallel::WorkerCount(memory_budget, codec::gzip::IndexedMemoryPerWorker(*index), max_workers);
      if (workers < 2) return one_thread();
      return codec::gzip::NewIndexedReader(*raw, raw->Size(), std::move(index), workers);
    }
    Result<int64_t> at = raw->Seek(0, io::Whence::kStart);
    if (!at) return at.error();
    Result<io::ReadCloserPtr> dec = codec::gzip::NewIndexingReader(*raw, slot);
    if (!dec) return dec;
    return parallel::NewReadAhead(first->Watch(std::move(*dec)));
  };
}

bool allZero(std::span<const std::byte> b) {
  return std::all_of(b.begin(), b.end(), [](std::byte x) { return x == std::byte{0}; });
}

// Reads `rest` on: false at the first byte that is not zero, true at the end
// of the data. A read error also gives true: the TAR reader decodes the
// stream again and reports that error as the archive's damage.
Result<bool> restIsZero(const Context& ctx, io::Reader& rest) {
  std::vector<std::byte> buf(kZeroChunk);
  int empty = 0;
  for (;;) {
    if (Error err = ctx.Err()) return err;
    const io::IoResult got = rest.Read(buf);
    if (!allZero(std::span(buf).first(got.n))) return false;
    if (got.err) return true;
    if (got.n != 0) {
      empty = 0;
    } else if (++empty >= io::kMaxEmptyReads) {
      return true;
    }
  }
}

// Whether a decoded stream whose head passed the tar test holds a tar. A head
// with a valid header does. An all-zero head is an empty tar only when a name
// says tar and the whole stream is zeros: disk and CD images, and many other
// files, begin with far more than two blocks of zeros.
Result<bool> holdsTar(const Context& ctx, std::string_view head, io::Reader& rest, bool named_tar) {
  if (!tar::LooksLike(head)) return false;
  if (head.find_first_not_of('\0') != std::string_view::npos) return true;
  if (!named_tar) return false;
  return restIsZero(ctx, rest);
}

}  // namespace

Result<ReaderPtr> open(const Kind& k, const Context& ctx, InputPtr in, ReadOptions o) {
  try {
    std::shared_ptr<SeekableInput> sin = std::dynamic_pointer_cast<SeekableInput>(in);
    if (!sin) return ErrNeedsSeek;
    const std::string codec = k.codec;
    const int threads = o.Threads;
    SeekableInput* raw = sin.get();
    // The input outlives every decoder: the reader that gets this routine
    // owns the input too.
    tar::ReopenFn reopen = [raw, codec, threads]() -> Result<io::ReadCloserPtr> {
      Result<int64_t> at = raw->Seek(0, io::Whence::kStart);
      if (!at) return at.error();
      Params p;
      p.Set("threads", threads);
      return NewCodecReader(codec, *raw, p);
    };

    // Peek at the head of the decoded data.
    std::string name;
    Time mod_time;
    std::string head(kPeek, '\0');
    bool is_tar = false;
    Error trailing;
    {
      Result<io::ReadCloserPtr> dec = reopen();
      if (!dec) return dec.error();
      ScopeExit close_peek([&dec] { (void)(*dec)->Close(); });
      if (auto* meta = dynamic_cast<StreamMeta*>(dec->get())) {
        name = meta->StreamName();
        mod_time = meta->StreamModTime();
      }
      const io::IoResult r = io::ReadFull(**dec, std::as_writable_bytes(std::span(head)));
      // Bytes after a short stream end its data as the end does; they are
      // the archive's damage, not the head's.
      if (r.err && Is(r.err, codec::ErrTrailingBytes)) {
        trailing = r.err;
      } else if (r.err && r.err != io::ErrEOF && r.err != io::ErrUnexpectedEOF) {
        return r.err;
      }
      head.resize(r.n);
      Result<bool> held = holdsTar(ctx, head, **dec, namesTar(name, in->Name(), k));
      if (!held) return held.error();
      is_tar = *held;
    }
    if (is_tar) {
      // A tar's bytes go to files or checks as they are decoded: decoding
      // on a thread of its own keeps the two apart, as `gzip -d | tar x`
      // does. One thread asked for means one thread.
      //
      // The walk over the headers reads the first decoding to its end; what
      // its checks confirmed decides which members may be read at all.
      auto first = std::make_shared<FirstDecoding>(ctx);
      tar::ReopenFn ahead = [reopen, threads, first]() -> Result<io::ReadCloserPtr> {
        Result<io::ReadCloserPtr> dec = reopen();
        if (!dec) return dec;
        io::ReadCloserPtr watched = first->Watch(std::move(*dec));
        if (threads == 1) return watched;
        return parallel::NewReadAhead(std::move(watched));
      };
      if (codec == "gzip" && threads != 1 && raw->Size() > 0) {
        ahead = indexedGzip(raw, threads, o.MemoryBudget, std::move(ahead), first);
      }
      return tar::NewStreamReader(ctx, in, std::move(ahead), k.tarName, k.codec, std::move(o),
                                  [first] { return first->Verdict(); });
    }
    return newSingle(k, ctx, std::move(sin), std::move(reopen), name, mod_time, trailing);
  } catch (...) {
    return CurrentExceptionError(ErrNoMemory, ErrInternal);
  }
}

}  // namespace qv::archive::stream
