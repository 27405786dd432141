#include "archive/codec/gzip_index.h"

#include <algorithm>
#include <condition_variable>
#include <new>
#include <thread>

#include "archive/binary.h"
#include "archive/codec/gzip.h"
#include "archive/codec/support.h"
#include "archive/codec/zlib_coder.h"
#include "base/exception.h"

namespace qv::archive::codec::gzip {

namespace {
// The input buffer of each worker's decoder.
constexpr size_t kPieceInput = 64 * 1024;
}  // namespace

// --- the index ---------------------------------------------------------------

void AccessIndexSlot::Set(std::shared_ptr<const AccessIndex> index) {
  std::lock_guard lock(mu_);
  index_ = std::move(index);
}

std::shared_ptr<const AccessIndex> AccessIndexSlot::Get() const {
  std::lock_guard lock(mu_);
  return index_;
}

void IndexRecorder::Start(int64_t deflate_start) {
  index_ = AccessIndex{};
  index_.Points.push_back(AccessPoint{.In = deflate_start});
  active_ = true;
  member_ended_ = false;
}

bool IndexRecorder::WantsPoint(int64_t decoded) const {
  return active_ && !member_ended_ && decoded - index_.Points.back().Out >= kAccessSpacing;
}

void IndexRecorder::AddPoint(int64_t in, int bits, int64_t decoded, Result<std::vector<std::byte>> window) {
  if (!active_) return;
  if (!window || index_.Points.size() >= kMaxAccessPoints || decoded - index_.Points.back().Out > kMaxPiece) {
    Abandon();
    return;
  }
  try {
    index_.Points.push_back(AccessPoint{.In = in, .Bits = bits, .Out = decoded, .Window = std::move(*window)});
  } catch (const std::bad_alloc&) {
    Abandon();  // the index is a help, never a reason to fail the decoding
  }
}

void IndexRecorder::MemberEnded(int64_t decoded) {
  if (!active_) return;
  if (decoded - index_.Points.back().Out > kMaxPiece) {
    Abandon();
    return;
  }
  index_.Size = decoded;
  member_ended_ = true;
}

void IndexRecorder::StreamEnded() {
  if (!active_ || !member_ended_) return;
  active_ = false;
  // Nothing to split: the one-thread reader serves as well.
  if (index_.Points.size() < 2) return;
  slot_->Set(std::make_shared<const AccessIndex>(std::move(index_)));
}

void IndexRecorder::Abandon() {
  active_ = false;
  index_ = AccessIndex{};
}

int64_t IndexedMemoryPerWorker(const AccessIndex& index) {
  int64_t piece = 0;
  for (size_t i = 0; i < index.Points.size(); ++i) {
    const int64_t end = i + 1 < index.Points.size() ? index.Points[i + 1].Out : index.Size;
    piece = std::max(piece, end - index.Points[i].Out);
  }
  // The piece, the decoder's input buffer and its zlib state.
  return piece + static_cast<int64_t>(kPieceInput) + 48 * kKiB;
}

// --- the reader ----------------------------------------------------------------

namespace {

// How much a worker decodes between two looks at the stop flag.
constexpr size_t kStep = 256 * 1024;

const Error ErrIndexMismatch = Corrupt("gzip: 파일이 색인과 맞지 않다 (읽는 동안 바뀌었다)");

// Decoded bytes, not cleared when (re)sized: the decoder writes every one.
class PieceBuffer {
 public:
  void Resize(size_t n) {
    if (n > cap_) {
      buf_.reset(new std::byte[n]);
      cap_ = n;
    }
    len_ = n;
  }
  void Truncate(size_t n) { len_ = std::min(len_, n); }
  std::span<std::byte> Span() { return {buf_.get(), len_}; }
  std::span<const std::byte> Span() const { return {buf_.get(), len_}; }
  size_t size() const { return len_; }

 private:
  std::unique_ptr<std::byte[]> buf_;
  size_t cap_ = 0;
  size_t len_ = 0;
};

struct Piece {
  PieceBuffer data;
  uint32_t crc = 0;
  Error err;  // after the data
  // The last piece: the member's trailer as the file holds it.
  uint32_t trailer_crc = 0;
  uint32_t trailer_size = 0;
};

class IndexedReader final : public io::ReadCloser {
 public:
  IndexedReader(io::ReaderAt& file, int64_t file_size, std::shared_ptr<const AccessIndex> index, int workers)
      : file_(file),
        file_size_(file_size),
        index_(std::move(index)),
        workers_(std::min<size_t>(static_cast<size_t>(workers), index_->Points.size())),
        slots_(workers_ + 1) {}
  ~IndexedReader() override { Stop(); }

  io::IoResult Read(std::span<std::byte> p) override {
    return NoThrowIo([&] { return ReadSome(p); });
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    Stop();
    return {};
  }

 private:
  struct Slot {
    Piece piece;
    bool ready = false;
  };

  size_t Count() const { return index_->Points.size(); }

  io::IoResult ReadSome(std::span<std::byte> p) {
    if (closed_) return {0, io::ErrClosed};
    if (p.empty() && !err_) return {};
    if (!started_) {
      if (Error err = StartWorkers()) return Fail(err);
    }
    for (;;) {
      if (err_) return {0, err_};
      Slot& slot = slots_[next_ % slots_.size()];
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return slot.ready; });
      }
      const Piece& piece = slot.piece;
      const size_t n = std::min(p.size(), piece.data.size() - taken_);
      std::copy_n(piece.data.Span().subspan(taken_).begin(), n, p.begin());
      taken_ += n;
      if (taken_ < piece.data.size()) return {n, {}};
      // The piece is used up: its error, or after the last one the member's
      // checks, come with the next call.
      err_ = piece.err;
      if (!err_) {
        crc_ = Crc32Combine(crc_, piece.crc, static_cast<int64_t>(piece.data.size()));
        size_ += static_cast<int64_t>(piece.data.size());
        if (next_ + 1 == Count()) {
          const bool whole = piece.trailer_crc == crc_ && piece.trailer_size == static_cast<uint32_t>(size_ & 0xFFFFFFFF);
          err_ = whole ? io::ErrEOF : ErrChecksum;
        }
      }
      Release(slot);
      if (n > 0) return {n, {}};
    }
  }

  io::IoResult Fail(Error err) {
    err_ = std::move(err);
    return {0, err_};
  }

  void Release(Slot& slot) {
    {
      std::lock_guard lock(mu_);
      slot.ready = false;
      slot.piece.data.Resize(0);
      ++next_;
    }
    taken_ = 0;
    room_.notify_all();
  }

  Error StartWorkers() {
    started_ = true;
    try {
      for (size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { Work(); });
    } catch (...) {
      Stop();
      return CurrentExceptionError(ErrNoMemory, ErrInternal);
    }
    return {};
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  void Work() {
    Result<std::unique_ptr<Inflate>> core = Inflate::New(kPieceInput);
    for (;;) {
      size_t k = 0;
      {
        std::unique_lock lock(mu_);
        room_.wait(lock, [&] { return stop_ || claimed_ == Count() || claimed_ < next_ + slots_.size(); });
        if (stop_ || claimed_ == Count()) return;
        k = claimed_++;
      }
      Slot& slot = slots_[k % slots_.size()];
      if (core) {
        Decode(k, **core, slot.piece);
      } else {
        slot.piece.err = core.error();
      }
      {
        std::lock_guard lock(mu_);
        slot.ready = true;
      }
      ready_.notify_all();
    }
  }

  bool Stopping() {
    std::lock_guard lock(mu_);
    return stop_;
  }

  // Piece k: from point k to point k + 1, the last one to the member's end
  // and its trailer. Runs on a worker, which owns the piece until it is ready.
  void Decode(size_t k, Inflate& core, Piece& piece) {
    piece.err = NoThrow([&] { return DecodeInto(k, core, piece); });
    piece.crc = Crc32(0, piece.data.Span());
    core.Input().Detach();
  }

  Error DecodeInto(size_t k, Inflate& core, Piece& piece) {
    const AccessPoint& at = index_->Points[k];
    const bool last = k + 1 == Count();
    const int64_t want = (last ? index_->Size : index_->Points[k + 1].Out) - at.Out;
    piece.data.Resize(static_cast<size_t>(want));
    std::byte prime{0};
    if (at.Bits > 0) {
      const io::IoResult r = file_.ReadAt(std::span(&prime, 1), at.In - 1);
      if (r.n != 1) return r.err ? r.err : io::ErrUnexpectedEOF;
    }
    io::SectionReader source(file_, at.In, file_size_ - at.In);
    core.Input().Attach(source, at.In);
    if (Error err = core.ResetAt(at.Bits, static_cast<uint8_t>(prime), at.Window)) return err;
    size_t filled = 0;
    bool ended = false;
    while (filled < piece.data.size() && !ended) {
      if (Stopping()) return io::ErrClosed;
      const size_t step = std::min(kStep, piece.data.size() - filled);
      const Inflate::Step s = core.Run(piece.data.Span().subspan(filled, step));
      filled += s.n;
      if (s.err) {
        piece.data.Truncate(filled);
        return s.err;
      }
      ended = s.end;
    }
    if (filled < piece.data.size() || (ended && !last)) {
      piece.data.Truncate(filled);
      return ErrIndexMismatch;
    }
    if (!last) return {};
    if (!ended) {
      // The output is whole; what is left is the final block's end.
      std::byte extra{0};
      const Inflate::Step s = core.Run(std::span(&extra, 1));
      if (s.err) return s.err;
      if (s.n != 0 || !s.end) return ErrIndexMismatch;
    }
    uint8_t trailer[8];
    if (Error err = core.Input().ReadExact(std::as_writable_bytes(std::span(trailer)))) {
      return err == io::ErrEOF ? io::ErrUnexpectedEOF : err;
    }
    piece.trailer_crc = LE32(trailer);
    piece.trailer_size = LE32(trailer + 4);
    return {};
  }

  io::ReaderAt& file_;
  const int64_t file_size_;
  const std::shared_ptr<const AccessIndex> index_;
  const size_t workers_;

  // Shared with the workers, under mu_: the slots' ready flags, next_,
  // claimed_ and stop_. A slot's piece belongs to the worker that claimed it
  // until it is ready, then to the consumer until released.
  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::vector<Slot> slots_;
  size_t next_ = 0;     // the piece being read
  size_t claimed_ = 0;  // the next piece a worker takes
  bool stop_ = false;
  std::vector<std::thread> threads_;

  // The consumer's own.
  bool started_ = false;
  bool closed_ = false;
  size_t taken_ = 0;  // bytes of piece next_ handed out
  uint32_t crc_ = 0;
  int64_t size_ = 0;
  Error err_;
};

}  // namespace

Result<io::ReadCloserPtr> NewIndexedReader(io::ReaderAt& file, int64_t file_size,
                                           std::shared_ptr<const AccessIndex> index, int workers) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    if (!index || index->Points.empty()) return NewError("gzip: 색인이 비어 있다");
    return io::ReadCloserPtr(std::make_unique<IndexedReader>(file, file_size, std::move(index), std::max(workers, 1)));
  });
}

}  // namespace qv::archive::codec::gzip
