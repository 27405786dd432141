#include "parallel/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/exception.h"
#include "base/idle_pool.h"

namespace qv::parallel {

namespace {

const Error ErrNoMemory = NewError("read-ahead: 메모리가 부족하다");
const Error ErrInternal = NewError("read-ahead: 내부 오류");

struct Chunk {
  std::unique_ptr<std::byte[]> buf;
  size_t n = 0;
  Error err;  // after the bytes; ends the stream
};

class ReadAhead final : public io::ReadCloser {
 public:
  ReadAhead(io::ReadCloserPtr inner, size_t chunk, size_t depth)
      : inner_(std::move(inner)), chunkSize_(std::max<size_t>(chunk, 1)), depth_(std::max<size_t>(depth, 1)) {}
  ~ReadAhead() override { (void)Close(); }

  io::IoResult Read(std::span<std::byte> p) override {
    if (closed_) return {0, io::ErrClosed};
    if (!started_) Start();
    if (direct_) return inner_->Read(p);
    if (p.empty()) return {};
    while (pos_ == cur_.n) {
      if (cur_.err) return {0, cur_.err};
      Next();
    }
    const size_t n = std::min(p.size(), cur_.n - pos_);
    std::copy_n(cur_.buf.get() + pos_, n, p.data());
    pos_ += n;
    return {n, {}};
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    roomCv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return inner_ ? inner_->Close() : Error();
  }

 private:
  void Start() {
    started_ = true;
    try {
      thread_ = std::jthread([this] { Run(); });
    } catch (const std::exception&) {
      direct_ = true;  // no thread to spare: read in place, as without read-ahead
    }
  }

  // Waits for the next chunk from the thread, giving back the one used up.
  // The thread always publishes a last chunk with the error that ended it.
  void Next() {
    std::unique_lock lock(mu_);
    spare_.Put(std::move(cur_.buf));
    cur_ = Chunk();
    pos_ = 0;
    roomCv_.notify_one();
    readyCv_.wait(lock, [&] { return !ready_.empty(); });
    cur_ = std::move(ready_.front());
    ready_.pop_front();
  }

  void Run() {
    Chunk c;
    const Error err = CatchToError(ErrNoMemory, ErrInternal, [&]() -> Error {
      for (;;) {
        {
          std::unique_lock lock(mu_);
          roomCv_.wait(lock, [&] { return stop_ || ready_.size() < depth_; });
          if (stop_) return {};
        }
        c.buf = spare_.Take();
        if (!c.buf) c.buf = std::make_unique_for_overwrite<std::byte[]>(chunkSize_);
        Fill(c);
        const bool last = static_cast<bool>(c.err);
        Publish(std::move(c));
        c = Chunk();
        if (last) return {};
      }
    });
    if (!err) return;
    // What was read before the failure goes first, then the failure.
    c.err = err;
    c.n = c.buf ? c.n : 0;
    Publish(std::move(c));
  }

  // Reads into c until it is full or the inner reader ends or fails.
  void Fill(Chunk& c) {
    c.n = 0;
    int empty = 0;
    while (c.n < chunkSize_) {
      const io::IoResult r = inner_->Read(std::span(c.buf.get() + c.n, chunkSize_ - c.n));
      c.n += r.n;
      if (r.err) {
        c.err = r.err;
        return;
      }
      if (r.n > 0) {
        empty = 0;
      } else if (++empty >= io::kMaxEmptyReads) {
        c.err = io::ErrNoProgress;
        return;
      }
    }
  }

  void Publish(Chunk c) {
    {
      std::lock_guard lock(mu_);
      ready_.push_back(std::move(c));
    }
    readyCv_.notify_one();
  }

  io::ReadCloserPtr inner_;
  const size_t chunkSize_;
  const size_t depth_;

  std::mutex mu_;
  std::condition_variable roomCv_;   // the thread waits for room (or stop)
  std::condition_variable readyCv_;  // the consumer waits for a chunk
  std::deque<Chunk> ready_;
  // Used-up buffers for the thread to fill again: at most the queue's depth,
  // the one being filled and the consumer's exist at once.
  IdlePool<std::unique_ptr<std::byte[]>> spare_{depth_ + 2};
  bool stop_ = false;

  // The consumer's own.
  Chunk cur_;
  size_t pos_ = 0;
  bool started_ = false;
  bool direct_ = false;
  bool closed_ = false;

  std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace

io::ReadCloserPtr NewReadAhead(io::ReadCloserPtr inner, size_t chunk, size_t depth) {
  return std::make_unique<ReadAhead>(std::move(inner), chunk, depth);
}

}  // namespace qv::parallel
