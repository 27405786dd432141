// Entry data of a tar reader: Open and Stream over the index.
#include <algorithm>
#include <cstring>
#include <new>

#include "archive/errors.h"
#include "archive/format/tar/reader.h"
#include "base/exception.h"

namespace qv::archive::tar {

namespace {

// Shared data up to this size is kept after it was decoded once, for the
// hard-link copies that name it.
constexpr int64_t kCacheLimit = 32 << 20;

const Error ErrNotInArchive = NewError("이 아카이브의 항목이 아니다");
const Error ErrStale = NewError("다른 항목을 여는 동안 이 항목의 스트림이 무효가 됐다");

// Data kept in memory: an empty entry, or shared data decoded before.
class MemoryReader final : public io::ReadCloser {
 public:
  explicit MemoryReader(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    const size_t left = data_ ? data_->size() - at_ : 0;
    if (left == 0) return {0, io::ErrEOF};
    if (p.empty()) return {0, {}};
    const size_t n = std::min(left, p.size());
    std::memcpy(p.data(), data_->data() + at_, n);
    at_ += n;
    return {n, {}};
  }
  Error Close() override { return {}; }

 private:
  std::shared_ptr<const std::string> data_;
  size_t at_ = 0;
};

// A reader that fails every read with one error.
class ErrReader final : public io::Reader {
 public:
  explicit ErrReader(Error err) : err_(std::move(err)) {}
  io::IoResult Read(std::span<std::byte>) override { return {0, err_}; }

 private:
  Error err_;
};

Error sizeMismatch(const std::string& path, int64_t want, int64_t got) {
  return NewEntryError(path, "read", Errorf("%w: 크기 불일치 (기록 %d, 실제 %d)", ErrCorrupt, want, got));
}

// One entry of a plain file, read through its own view.
class SizedReader final : public io::ReadCloser {
 public:
  SizedReader(std::unique_ptr<io::SectionReader> view, int64_t want, std::string path)
      : view_(std::move(view)), want_(want), path_(std::move(path)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    io::IoResult got = view_->Read(p);
    read_ += static_cast<int64_t>(got.n);
    if (got.err == io::ErrEOF && read_ != want_) got.err = sizeMismatch(path_, want_, read_);
    return got;
  }
  Error Close() override { return {}; }

 private:
  std::unique_ptr<io::SectionReader> view_;
  int64_t want_;
  int64_t read_ = 0;
  std::string path_;
};

// A sparse entry of a plain file: a header reader started at its headers.
// A hole passed over counts as read.
class SparseReader final : public io::ReadCloser, public HoleSkipper {
 public:
  SparseReader(std::unique_ptr<io::SectionReader> view, int64_t want, std::string path)
      : view_(std::move(view)), hr_(*view_, view_.get(), 0), want_(want), path_(std::move(path)) {}
  HeaderReader& headers() { return hr_; }
  io::IoResult Read(std::span<std::byte> p) override {
    io::IoResult got = hr_.Read(p);
    read_ += static_cast<int64_t>(got.n);
    if ((got.err == io::ErrEOF && read_ != want_) || got.err == io::ErrUnexpectedEOF) {
      got.err = sizeMismatch(path_, want_, read_);
    }
    return got;
  }
  int64_t SkipHole(int64_t max) override {
    const int64_t n = hr_.SkipHole(max);
    read_ += n;
    return n;
  }
  Error Close() override { return {}; }

 private:
  std::unique_ptr<io::SectionReader> view_;
  HeaderReader hr_;
  int64_t want_;
  int64_t read_ = 0;
  std::string path_;
};

Error damagedHeader(const Record& rec) {
  return Errorf("%w: %d 바이트 위치의 헤더가 손상돼 이 항목의 데이터를 확인할 수 없다", ErrCorrupt, rec.hdrOff);
}

Error endUnconfirmed(const Blocks& b) {
  return Errorf("%w: 이 항목의 데이터가 %d 바이트 위치에서 끝나는지 확인할 수 없다", ErrCorrupt, b.end);
}

Error continuation(const Record& rec) {
  return Errorf("%w: 이전 볼륨에서 이어지는 조각이다 (파일의 %d 바이트부터)", ErrCorrupt, rec.continuedAt);
}

Error sparseAgain(const Error& err) { return Errorf("%w: sparse 항목을 다시 읽을 수 없다: %v", ErrCorrupt, err); }

}  // namespace

// One entry over the shared stream. Once another entry takes the stream it
// is stale and never touches its owner again.
//
// `unconfirmed`, when set, is why nothing confirms the entry's end: its
// bytes come as decoded, and then that error in place of the end, so that
// a caller keeping what it can keeps them, and no one takes them for whole.
class EntryReader final : public io::ReadCloser, public HoleSkipper {
 public:
  EntryReader(TarReader& owner, int64_t size, std::string path, std::unique_ptr<HeaderReader> sparse, int64_t keep_as,
              Error unconfirmed = {})
      : owner_(owner),
        size_(size),
        remain_(size),
        path_(std::move(path)),
        sparse_(std::move(sparse)),
        keepAs_(unconfirmed ? -1 : keep_as),
        unconfirmed_(std::move(unconfirmed)) {}

  io::IoResult Read(std::span<std::byte> p) override {
    if (closed_) return {0, io::ErrEOF};
    if (remain_ <= 0) return {0, unconfirmed_ ? NewEntryError(path_, "read", unconfirmed_) : io::ErrEOF};
    if (stale_) return {0, NewEntryError(path_, "read", ErrStale)};
    if (p.empty()) return {0, {}};
    if (static_cast<uint64_t>(p.size()) > static_cast<uint64_t>(remain_)) p = p.first(static_cast<size_t>(remain_));
    io::IoResult got = sparse_ ? sparse_->Read(p) : owner_.cur_->Read(p);
    remain_ -= static_cast<int64_t>(got.n);
    if (keepAs_ >= 0) {
      kept_.append(reinterpret_cast<const char*>(p.data()), got.n);
      if (remain_ == 0) {
        owner_.cache_.index = keepAs_;
        owner_.cache_.data = std::make_shared<const std::string>(std::move(kept_));
        keepAs_ = -1;
      }
    }
    if (got.err && unconfirmed_ && remain_ > 0) {
      got.err = NewEntryError(path_, "read",
                              Errorf("%w (%d 바이트 중 %d 바이트만 풀었다)", unconfirmed_, size_, size_ - remain_));
    } else if ((got.err == io::ErrEOF || Is(got.err, io::ErrUnexpectedEOF)) && remain_ > 0) {
      got.err = NewEntryError(path_, "read", Errorf("%w: 크기 불일치 (%d 바이트 모자람)", ErrCorrupt, remain_));
    } else if (got.err == io::ErrEOF) {
      got.err = {};
    }
    return got;
  }

  // Holes come only in sparse entries. Data with a hole passed over is no
  // longer whole, so it is not kept for the copies that share it.
  int64_t SkipHole(int64_t max) override {
    if (closed_ || stale_ || !sparse_) return 0;
    const int64_t n = sparse_->SkipHole(std::min(max, remain_));
    if (n > 0) {
      remain_ -= n;
      keepAs_ = -1;
      kept_.clear();
    }
    return n;
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    if (!stale_ && owner_.live_ == this) owner_.live_ = nullptr;
    return {};
  }

  void MakeStale() { stale_ = true; }

 private:
  TarReader& owner_;
  int64_t size_;
  int64_t remain_;
  std::string path_;
  std::unique_ptr<HeaderReader> sparse_;
  int64_t keepAs_;  // the data's header index while it is being kept, else -1
  std::string kept_;
  Error unconfirmed_;
  bool stale_ = false;
  bool closed_ = false;
};

TarReader::~TarReader() { invalidate(); }

void TarReader::invalidate() {
  if (live_ != nullptr) live_->MakeStale();
  live_ = nullptr;
}

void TarReader::closeShared() {
  if (!cur_) return;
  (void)cur_->dec->Close();
  cur_.reset();
}

Error TarReader::restart() {
  closeShared();
  Result<io::ReadCloserPtr> s = open_();
  if (!s) return s.error();
  cur_ = std::make_unique<Shared>(std::move(*s));
  return {};
}

Error TarReader::seekTo(const Context& ctx, int64_t target) {
  if (!cur_ || target < cur_->pos) {
    if (Error err = restart()) return err;
  }
  std::vector<std::byte> buf;
  int empty = 0;
  while (cur_->pos < target) {
    if (Error err = ctx.Err()) return err;
    if (buf.empty()) buf.resize(64 * 1024);
    const int64_t want = std::min<int64_t>(target - cur_->pos, static_cast<int64_t>(buf.size()));
    const io::IoResult got = cur_->Read(std::span(buf).first(static_cast<size_t>(want)));
    Error err = got.err;
    if (!err && got.n == 0 && ++empty >= io::kMaxEmptyReads) err = io::ErrNoProgress;
    if (got.n != 0) empty = 0;
    if (err && cur_->pos < target) {
      return Errorf("%w: 스트림이 예상보다 짧다 (%d 바이트에서 끝남): %v", ErrCorrupt, cur_->pos, err);
    }
  }
  return {};
}

Result<io::ReadCloserPtr> TarReader::openPlain(const Record& rec, const std::string& path) {
  if (rec.sparse) return openPlainSparse(rec, path);
  if (rec.dataOff < 0 || rec.dataOff > size_) {
    return NewEntryError(path, "open", Errorf("%w: 데이터 위치가 파일 범위를 벗어난다", ErrCorrupt));
  }
  const int64_t n = std::min(rec.size, size_ - rec.dataOff);
  return io::ReadCloserPtr(
      std::make_unique<SizedReader>(std::make_unique<io::SectionReader>(*ra_, rec.dataOff, n), rec.size, path));
}

Result<io::ReadCloserPtr> TarReader::openPlainSparse(const Record& rec, const std::string& path) {
  if (rec.hdrOff < 0 || rec.hdrOff > size_) {
    return NewEntryError(path, "open", Errorf("%w: 데이터 위치가 파일 범위를 벗어난다", ErrCorrupt));
  }
  auto r = std::make_unique<SparseReader>(std::make_unique<io::SectionReader>(*ra_, rec.hdrOff, size_ - rec.hdrOff),
                                          rec.size, path);
  Result<Header> h = r->headers().Next();
  if (!h) return NewEntryError(path, "open", sparseAgain(h.error()));
  if (!h->Sparse || h->Size != rec.size) {
    return NewEntryError(path, "open", sparseAgain(NewError("tar: 다른 헤더가 나왔다")));
  }
  return io::ReadCloserPtr(std::move(r));
}

Result<io::ReadCloserPtr> TarReader::openStream(const Context& ctx, const Record& rec, const std::string& path,
                                                const Error& unconfirmed) {
  const bool shared = refs_[static_cast<size_t>(rec.index)] > 1;
  if (shared && cache_.index == rec.index && cache_.data) {
    return io::ReadCloserPtr(std::make_unique<MemoryReader>(cache_.data));
  }
  invalidate();
  if (Error err = seekTo(ctx, rec.sparse ? rec.hdrOff : rec.dataOff)) return NewEntryError(path, "open", err);
  std::unique_ptr<HeaderReader> sparse;
  if (rec.sparse) {
    sparse = std::make_unique<HeaderReader>(*cur_, nullptr, cur_->pos);
    Result<Header> h = sparse->Next();
    if (!h) return NewEntryError(path, "open", sparseAgain(h.error()));
    if (!h->Sparse || h->Size != rec.size) {
      return NewEntryError(path, "open", sparseAgain(NewError("tar: 다른 헤더가 나왔다")));
    }
  }
  const int64_t keep_as = shared && rec.size <= kCacheLimit ? rec.index : -1;
  auto r = std::make_unique<EntryReader>(*this, rec.size, path, std::move(sparse), keep_as, unconfirmed);
  live_ = r.get();
  return io::ReadCloserPtr(std::move(r));
}

Result<io::ReadCloserPtr> TarReader::Open(const Context& ctx, const Entry& e) {
  if (Error err = ctx.Err()) return err;
  if (e.Ref < 0 || e.Ref >= static_cast<int64_t>(recs_.size())) return NewEntryError(e.Path, "open", ErrNotInArchive);
  try {
    const Record& rec = recs_[static_cast<size_t>(e.Ref)];
    if (rec.damaged) return NewEntryError(e.Path, "open", damagedHeader(rec));
    if (rec.endUnconfirmed) {
      return NewEntryError(e.Path, "open", endUnconfirmed(blocks_[static_cast<size_t>(rec.index)]));
    }
    if (rec.continuedAt >= 0) return NewEntryError(e.Path, "open", continuation(rec));
    // Past a cut or a failed check, what was decoded is handed over before
    // the failure, for a caller that keeps what it can (as a member whose
    // own checksum failed is kept); nobody else takes it for whole.
    const Error unchecked = pastCodecCheck(e.Ref);
    if (e.IsDir || (!rec.sparse && rec.size == 0)) {
      if (unchecked) return NewEntryError(e.Path, "open", unchecked);
      return io::ReadCloserPtr(std::make_unique<MemoryReader>(nullptr));
    }
    if (ra_ != nullptr) return openPlain(rec, e.Path);
    return openStream(ctx, rec, e.Path, unchecked);
  } catch (...) {
    return NewEntryError(e.Path, "open", CurrentExceptionError(ErrNoMemory, ErrInternal));
  }
}

Error TarReader::Stream(const Context& ctx, const std::vector<Entry>& want, const StreamFn& fn) {
  try {
    // The entries are put in the stream's order by reference: a listing
    // may be large, and copying it would hold each entry twice.
    std::vector<const Entry*> order;
    order.reserve(want.size());
    for (const Entry& e : want) order.push_back(&e);
    const auto offset_of = [this](const Entry& e) {
      if (e.Ref < 0 || e.Ref >= static_cast<int64_t>(recs_.size())) return INT64_MAX;
      return recs_[static_cast<size_t>(e.Ref)].dataOff;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](const Entry* a, const Entry* b) { return offset_of(*a) < offset_of(*b); });
    for (const Entry* wanted : order) {
      const Entry& e = *wanted;
      if (Error err = ctx.Err()) return err;
      Result<io::ReadCloserPtr> s = Open(ctx, e);
      if (!s) {
        ErrReader failing(s.error());
        if (Error err = fn(e, failing)) return err;
        continue;
      }
      Error err = fn(e, **s);
      const Error close_err = (*s)->Close();
      if (err) return err;
      if (close_err) return close_err;
    }
    if (ra_ != nullptr || !cur_) return {};
    // The codec checks its own trailer (CRC, size, checksum) only at the end
    // of the stream: read on to there, so a damaged archive does not pass.
    // What it finds is damage of the archive, not a failure of the pass: the
    // members read so far stand. A stream that already failed in the scan
    // fails the same way again and is reported once.
    invalidate();
    if (Error err = readToEnd(ctx, *cur_)) {
      if (Error cancelled = ctx.Err()) return cancelled;
      if (!damage_.Err) damage_ = Damage{trailerDamage(err), -1};
    }
    return {};
  } catch (...) {
    return CurrentExceptionError(ErrNoMemory, ErrInternal);
  }
}

Result<io::ReadCloserPtr> TarReader::OpenBlocks(const Context& ctx, int32_t ref) {
  if (Error err = ctx.Err()) return err;
  if (ref < 0 || static_cast<size_t>(ref) >= blocks_.size()) return ErrNotInArchive;
  try {
    const Blocks b = blocks_[static_cast<size_t>(ref)];
    const std::string& path = (*entries_)[static_cast<size_t>(ref)].Path;
    if (Error err = pastCodecCheck(ref)) return NewEntryError(path, "open", err);
    // The walk over the headers checked that the end stays in range; a file
    // that shrank since then is caught by the size check of the reader.
    const int64_t n = b.end - b.start;
    if (ra_ != nullptr) {
      if (b.start < 0 || b.start > size_) {
        return NewEntryError(path, "open", Errorf("%w: 헤더 위치가 파일 범위를 벗어난다", ErrCorrupt));
      }
      return io::ReadCloserPtr(std::make_unique<SizedReader>(
          std::make_unique<io::SectionReader>(*ra_, b.start, std::min(n, size_ - b.start)), n, path));
    }
    invalidate();
    if (Error err = seekTo(ctx, b.start)) return NewEntryError(path, "open", err);
    // Never kept for the copies of hard links: these are not the data.
    auto r = std::make_unique<EntryReader>(*this, n, path, nullptr, -1);
    live_ = r.get();
    return io::ReadCloserPtr(std::move(r));
  } catch (...) {
    return CurrentExceptionError(ErrNoMemory, ErrInternal);
  }
}

}  // namespace qv::archive::tar
