#include "archive/codec/block_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/codec/support.h"
#include "archive/codec/whole_deflate.h"

namespace qv::archive::codec {

namespace {

// Beyond deflateBound: the sync flush's empty stored block and its header
// bits.
constexpr size_t kFlushSlack = 16;

// Blocks queued per worker: enough that a worker finds the next block ready
// while the caller thread is away writing or descheduled on a busy machine.
constexpr size_t kInFlightPerThread = 4;

Bytef* InPtr(const std::byte* p) { return reinterpret_cast<Bytef*>(const_cast<std::byte*>(p)); }

}  // namespace

struct BlockDeflate::Job {
  Job() : in(kWindow + kBlockSize) {}

  size_t Data() const { return used - dict; }
  void Clear() {
    dict = 0;
    used = 0;
    last = false;
    out_len = 0;
    crc = 0;
    err = {};
    done = false;
  }

  std::vector<std::byte> in;  // the dictionary (dict bytes), then the block's data
  size_t dict = 0;
  size_t used = 0;
  bool last = false;
  std::vector<std::byte> out;  // grows to the largest block seen and stays
  size_t out_len = 0;
  uint32_t crc = 0;  // of the block's data alone
  Error err;
  bool done = false;  // set under the pool's lock
};

class BlockDeflate::Encoder {
 public:
  static Result<std::unique_ptr<Encoder>> New(int level) {
    std::unique_ptr<Encoder> e(new Encoder());
    const int rc = ::deflateInit2(&e->zs_, std::clamp(level, 0, 9), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) return ErrNoMemory;
    if (rc != Z_OK) return Errorf("deflate: 인코더를 만들 수 없다 (zlib %d)", rc);
    e->live_ = true;
    return e;
  }
  ~Encoder() {
    if (live_) ::deflateEnd(&zs_);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Fills job.out, job.out_len, job.crc or job.err.
  void Encode(Job& job) {
    job.err = Run(job);
  }

 private:
  Encoder() = default;

  Error Run(Job& job) {
    if (::deflateReset(&zs_) != Z_OK) return NewError("deflate: 인코더를 재설정할 수 없다");
    if (job.dict > 0) {
      const int rc = ::deflateSetDictionary(&zs_, InPtr(job.in.data()), static_cast<uInt>(job.dict));
      if (rc != Z_OK) return Errorf("deflate: 사전을 넣을 수 없다 (zlib %d)", rc);
    }
    const size_t n = job.Data();
    const std::byte* data = job.in.data() + job.dict;
    job.crc = whole::Crc32(0, std::span<const std::byte>(data, n));
    const size_t bound = ::deflateBound(&zs_, static_cast<uLong>(n)) + kFlushSlack;
    if (job.out.size() < bound) job.out.resize(bound);
    zs_.next_in = InPtr(data);
    zs_.avail_in = static_cast<uInt>(n);
    const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
    job.out_len = 0;
    for (;;) {
      zs_.next_out = reinterpret_cast<Bytef*>(job.out.data() + job.out_len);
      zs_.avail_out = static_cast<uInt>(job.out.size() - job.out_len);
      const int rc = ::deflate(&zs_, flush);
      if (rc == Z_STREAM_ERROR) return Errorf("deflate: 인코더 상태 오류 (zlib %d)", rc);
      job.out_len = job.out.size() - zs_.avail_out;
      const bool complete = job.last ? rc == Z_STREAM_END : zs_.avail_in == 0 && zs_.avail_out != 0;
      if (complete) return {};
      // The bound held no room for what zlib still holds: make some.
      job.out.resize(job.out.size() + 4096);
    }
  }

  z_stream zs_{};
  bool live_ = false;
};

// Worker threads, each with its own encoder, taking jobs in submission order.
class BlockDeflate::Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  Error Start(int level, int workers) {
    for (int i = 0; i < workers; ++i) {
      Result<std::unique_ptr<Encoder>> enc = Encoder::New(level);
      if (!enc) return enc.error();
      encoders_.push_back(std::move(*enc));
    }
    for (int i = 0; i < workers; ++i) {
      threads_.emplace_back([this, e = encoders_[static_cast<size_t>(i)].get()] { Work(*e); });
    }
    return {};
  }

  void Submit(Job& job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(&job);
    }
    work_cv_.notify_one();
  }

  bool Done(const Job& job) {
    std::lock_guard<std::mutex> lock(mu_);
    return job.done;
  }

  void Wait(const Job& job) {
    std::unique_lock<std::mutex> lock(mu_);
    done_cv_.wait(lock, [&] { return job.done; });
  }

 private:
  void Work(Encoder& enc) {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = queue_.front();
        queue_.pop_front();
      }
      try {
        enc.Encode(*job);
      } catch (...) {
        job->err = ErrNoMemory;  // growing a buffer is all that throws here
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        job->done = true;
      }
      done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<Job*> queue_;
  bool stop_ = false;
  std::vector<std::unique_ptr<Encoder>> encoders_;
  std::vector<std::thread> threads_;
};

// Blocks handed to the pool, oldest first, and finished ones kept for reuse.
struct BlockDeflate::Jobs {
  std::deque<std::unique_ptr<Job>> in_flight;
  std::vector<std::unique_ptr<Job>> spare;
};

BlockDeflate::BlockDeflate(int level, int threads, io::Writer& sink)
    : level_(level), threads_(std::max(1, threads)), sink_(sink), jobs_(std::make_unique<Jobs>()) {}

BlockDeflate::~BlockDeflate() {
  // The workers go first: they may still be writing into queued jobs.
  pool_.reset();
}

Result<std::unique_ptr<BlockDeflate>> BlockDeflate::New(int level, int threads, io::Writer& sink) {
  return NoThrow([&]() -> Result<std::unique_ptr<BlockDeflate>> {
    std::unique_ptr<BlockDeflate> d(new BlockDeflate(level, threads, sink));
    Result<std::unique_ptr<Encoder>> enc = Encoder::New(level);
    if (!enc) return enc.error();
    d->local_ = std::move(*enc);
    return d;
  });
}

int64_t BlockDeflate::MemoryPerThread(int level) {
  // zlib's state (about 256 KiB at memLevel 8, less when storing) and the
  // blocks in flight, each with its input, dictionary and output.
  const int64_t state = level == 0 ? 64 * kKiB : 256 * kKiB;
  const int64_t block = static_cast<int64_t>(kWindow + kBlockSize) * 2 + 64 * kKiB;
  return state + static_cast<int64_t>(kInFlightPerThread) * block;
}

std::unique_ptr<BlockDeflate::Job> BlockDeflate::TakeJob() {
  if (!jobs_->spare.empty()) {
    std::unique_ptr<Job> j = std::move(jobs_->spare.back());
    jobs_->spare.pop_back();
    j->Clear();
    return j;
  }
  return std::make_unique<Job>();
}

Error BlockDeflate::Write(std::span<const std::byte> p) {
  if (finished_) return io::ErrClosed;
  if (err_) return err_;
  while (!p.empty()) {
    if (!filling_) filling_ = TakeJob();
    if (filling_->Data() == kBlockSize) {
      // Only now, with more input waiting, is this block known not to be the last.
      if ((err_ = Dispatch(false))) return err_;
      continue;
    }
    const size_t take = std::min(p.size(), kBlockSize - filling_->Data());
    std::memcpy(filling_->in.data() + filling_->used, p.data(), take);
    filling_->used += take;
    size_ += take;
    p = p.subspan(take);
  }
  return {};
}

Error BlockDeflate::Finish() {
  if (finished_) return err_;
  finished_ = true;
  if (err_) return err_;
  if (!filling_) filling_ = TakeJob();
  if ((err_ = Dispatch(true))) return err_;
  err_ = DrainDone(0);
  pool_.reset();
  return err_;
}

Error BlockDeflate::Dispatch(bool last) {
  std::unique_ptr<Job> job = std::move(filling_);
  job->last = last;
  if (!last) {
    // The next block's dictionary: the last 32 KiB of this one's data (a
    // full block is always longer than the window).
    filling_ = TakeJob();
    std::memcpy(filling_->in.data(), job->in.data() + job->used - kWindow, kWindow);
    filling_->dict = kWindow;
    filling_->used = kWindow;
  }
  if (threads_ == 1 || (last && jobs_->in_flight.empty())) {
    local_->Encode(*job);
    const Error err = Emit(*job);
    jobs_->spare.push_back(std::move(job));
    return err;
  }
  if (!pool_) {
    pool_ = std::make_unique<Pool>();
    if (Error err = pool_->Start(level_, threads_)) return err;
  }
  pool_->Submit(*job);
  jobs_->in_flight.push_back(std::move(job));
  return DrainDone(static_cast<size_t>(threads_) * kInFlightPerThread);
}

// Writes finished blocks in order; waits for the oldest while more than keep
// are in flight.
Error BlockDeflate::DrainDone(size_t keep) {
  std::deque<std::unique_ptr<Job>>& q = jobs_->in_flight;
  while (!q.empty()) {
    Job& front = *q.front();
    if (q.size() > keep) {
      pool_->Wait(front);
    } else if (!pool_->Done(front)) {
      return {};
    }
    const Error err = Emit(front);
    jobs_->spare.push_back(std::move(q.front()));
    q.pop_front();
    if (err) return err;
  }
  return {};
}

Error BlockDeflate::Emit(const Job& job) {
  if (job.err) return job.err;
  crc_ = static_cast<uint32_t>(::crc32_combine(crc_, job.crc, static_cast<z_off_t>(job.Data())));
  return WriteAll(sink_, std::span<const std::byte>(job.out).first(job.out_len));
}

namespace {

class BlockDeflateWriter final : public io::WriteCloser {
 public:
  explicit BlockDeflateWriter(std::unique_ptr<BlockDeflate> core) : core_(std::move(core)) {}

  io::IoResult Write(std::span<const std::byte> p) override {
    return NoThrowIo([&]() -> io::IoResult {
      if (Error err = core_->Write(p)) return {0, err};
      return {p.size(), {}};
    });
  }

  Error Close() override {
    return NoThrow([&]() -> Error { return core_->Finish(); });
  }

 private:
  std::unique_ptr<BlockDeflate> core_;
};

}  // namespace

Result<io::WriteCloserPtr> NewBlockDeflateWriter(int level, int threads, io::Writer& sink) {
  Result<std::unique_ptr<BlockDeflate>> core = BlockDeflate::New(level, threads, sink);
  if (!core) return core.error();
  return NoThrow([&]() -> Result<io::WriteCloserPtr> {
    return io::WriteCloserPtr(std::make_unique<BlockDeflateWriter>(std::move(*core)));
  });
}

}  // namespace qv::archive::codec
