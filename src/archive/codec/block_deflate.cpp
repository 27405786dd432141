#include "archive/codec/block_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/codec/deflate_join.h"
#include "archive/codec/support.h"
#include "archive/codec/whole_deflate.h"

namespace qv::archive::codec {

namespace {

// Blocks queued per worker: one being compressed and one ready for when it
// is done, so a worker rarely waits for the caller thread to cut the next.
constexpr size_t kInFlightPerThread = 2;

}  // namespace

struct BlockDeflate::Job {
  Job() : in(kBlockSize) {}

  void Clear() {
    used = 0;
    last = false;
    out_len = 0;
    crc = 0;
    err = {};
    done = false;
  }

  std::vector<std::byte> in;  // the block's data
  size_t used = 0;
  bool last = false;
  std::vector<std::byte> out;  // grows to the largest block seen and stays
  size_t out_len = 0;
  uint32_t crc = 0;  // of the block's data alone
  Error err;
  bool done = false;  // set under the pool's lock

  // Fills out, out_len and crc, or err: the block as a complete stream of
  // its own, made joinable unless it is the last.
  void Encode(int level) {
    try {
      err = Compress(level);
    } catch (...) {
      err = ErrNoMemory;  // growing a buffer is all that throws here
    }
  }

 private:
  Error Compress(int level) {
    const std::span<const std::byte> data = std::span<const std::byte>(in).first(used);
    crc = whole::Crc32(0, data);
    const size_t bound = whole::DeflateBound(data.size());
    if (out.size() < bound + deflate_join::kContinueSlack) out.resize(bound + deflate_join::kContinueSlack);
    Result<size_t> made = whole::Deflate(level, data, std::span<std::byte>(out).first(bound));
    if (!made) return made.error();
    if (*made == 0) return Errorf("%w: 압축한 블록이 한도를 넘었다", ErrInternal);
    out_len = *made;
    if (last) return {};
    Result<size_t> joinable = deflate_join::ContinueStream(out, out_len);
    if (!joinable) return Errorf("%w: %w", ErrInternal, joinable.error());
    out_len = *joinable;
    return {};
  }
};

// Worker threads taking jobs in submission order.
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

  void Start(int level, int workers) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this, level] { Work(level); });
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
  void Work(int level) {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = queue_.front();
        queue_.pop_front();
      }
      job->Encode(level);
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
    return std::unique_ptr<BlockDeflate>(new BlockDeflate(level, threads, sink));
  });
}

int64_t BlockDeflate::MemoryPerThread(int level) {
  // The compressor's state (libdeflate's: 652 KiB from level 2 up, 198 KiB
  // at level 1, a few KiB when storing) and the blocks in flight, each with
  // its input and output.
  const int64_t state = level <= 0 ? 8 * kKiB : level == 1 ? 200 * kKiB : 656 * kKiB;
  const int64_t block = static_cast<int64_t>(kBlockSize) * 2 + 8 * kKiB;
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
    if (filling_->used == kBlockSize) {
      // Only now, with more input waiting, is this block known not to be the last.
      if ((err_ = Dispatch(false))) return err_;
      continue;
    }
    const size_t take = std::min(p.size(), kBlockSize - filling_->used);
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
  if (threads_ == 1 || (last && jobs_->in_flight.empty())) {
    job->Encode(level_);
    const Error err = Emit(*job);
    jobs_->spare.push_back(std::move(job));
    return err;
  }
  if (!pool_) {
    pool_ = std::make_unique<Pool>();
    pool_->Start(level_, threads_);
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
  crc_ = static_cast<uint32_t>(::crc32_combine(crc_, job.crc, static_cast<z_off_t>(job.used)));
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
