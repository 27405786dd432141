// The read-ahead reader: the inner reader's bytes and error in order,
// whatever the chunk and read sizes, and its thread gone after Close.
#include "parallel/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace qv::parallel {
namespace {

// Compared by identity in the cases below, so a test can tell the inner reader's own error from
// any other failure the read-ahead reports.
const Error ErrInner = NewError("test: 안쪽 읽기 실패");
const Error ErrInnerClose = NewError("test: 안쪽 닫기 실패");

// Serves data in pieces, then fails with err (or ends); notes which thread
// read it and how often it was closed.
class Inner final : public io::ReadCloser {
 public:
  Inner(std::string data, size_t piece, Error err = {}) : data_(std::move(data)), piece_(piece), err_(std::move(err)) {}
  // Records the calling thread and counts calls, then returns each pending empty answer (no bytes,
  // no error) before any data.
  io::IoResult Read(std::span<std::byte> p) override {
    reader = std::this_thread::get_id();
    reads.fetch_add(1);
    if (empty_answers > 0) {
      --empty_answers;
      return {};
    }
    // At most one piece per call, so a small piece forces many inner reads per chunk; once the
    // data is spent this is 0.
    const size_t n = std::min({p.size(), piece_, data_.size() - pos_});
    std::copy_n(reinterpret_cast<const std::byte*>(data_.data()) + pos_, n, p.data());
    pos_ += n;
    // The last bytes come together with the error, or with ErrEOF when none was given, and every
    // later call repeats that end.
    if (pos_ == data_.size()) return {n, err_ ? err_ : io::ErrEOF};
    return {n, {}};
  }
  Error Close() override {
    ++closes;
    return closeErr;
  }
  std::thread::id reader;
  std::atomic<int> reads{0};
  int closes = 0;
  int empty_answers = 0;
  Error closeErr;

 private:
  std::string data_;
  size_t piece_;
  size_t pos_ = 0;
  Error err_;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // The i / 251 term shifts the 26-letter cycle every 251 bytes, so a chunk delivered at the wrong
  // offset changes the text: i = 1 gives 'h', while i = 251 gives (1757 + 1) % 26 = 16, 'q'.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

struct Drained {
  std::string data;
  Error err;
};

// Reads with a buffer of the given size until an error, keeping the bytes that arrive together
// with it; ErrEOF counts as a clean end and leaves err empty.
Drained Drain(io::Reader& r, size_t chunk) {
  Drained d;
  std::string buf(chunk, '\0');
  for (;;) {
    const io::IoResult got = r.Read(std::as_writable_bytes(std::span(buf)));
    d.data.append(buf.data(), got.n);
    if (got.err) {
      if (got.err != io::ErrEOF) d.err = got.err;
      return d;
    }
  }
}

TEST(ReadAhead, GivesTheInnerBytesThenItsError) {
  const std::string data = Pattern(300000);
  struct Case {
    const char* why;
    size_t piece, chunk, depth, readSize;
    Error err;
  } const cases[] = {
      {"defaults, big reads", 65536, kReadAheadChunk, kReadAheadDepth, 1 << 20, {}},
      {"tiny chunks and reads", 3, 5, 2, 1, {}},
      {"reads straddle chunks", 1000, 4096, 1, 3001, {}},
      {"error after the last byte", 777, 1024, 3, 512, ErrInner},
      {"error at once", SIZE_MAX, 1 << 20, 4, 4096, ErrInner},
  };
  // In "error at once" the 1 MiB chunk and unlimited piece let a single inner read return all
  // 300000 bytes with ErrInner.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto inner = std::make_unique<Inner>(data, c.piece, c.err);
    Inner* seen = inner.get();
    io::ReadCloserPtr r = NewReadAhead(std::move(inner), c.chunk, c.depth);
    const Drained got = Drain(*r, c.readSize);
    EXPECT_EQ(got.data, data);
    EXPECT_EQ(got.err, c.err);
    // The end repeats.
    std::string one(1, '\0');
    EXPECT_EQ(r->Read(std::as_writable_bytes(std::span(one))).err, c.err ? c.err : io::ErrEOF);
    // Shows that the inner reader ran on the read-ahead's own thread, not during the caller's
    // Read.
    EXPECT_NE(seen->reader, std::this_thread::get_id()) << "the inner reader was read on the caller's thread";
    EXPECT_FALSE(r->Close());
    EXPECT_EQ(seen->closes, 1);
  }
}

// An inner reader that throws ends the stream in an error that keeps what
// the exception said, after the bytes of the chunks filled before it.
TEST(ReadAhead, AnExceptionOnItsThreadBecomesTheStreamsError) {
  class Throwing final : public io::ReadCloser {
   public:
    explicit Throwing(bool no_memory) : no_memory_(no_memory) {}
    io::IoResult Read(std::span<std::byte> p) override {
      if (served_ == 2) {
        if (no_memory_) throw std::bad_alloc();
        throw std::runtime_error("장치가 사라졌다");
      }
      ++served_;
      std::fill(p.begin(), p.end(), std::byte{'z'});
      return {p.size(), {}};
    }
    Error Close() override { return {}; }

   private:
    bool no_memory_;
    int served_ = 0;
  };
  const struct {
    bool no_memory;
    const char* want;
  } cases[] = {
      {false, "read-ahead: 내부 오류: 장치가 사라졌다"},
      {true, "read-ahead: 메모리가 부족하다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    io::ReadCloserPtr r = NewReadAhead(std::make_unique<Throwing>(c.no_memory), 64, 4);
    // Each successful call fills its whole 64-byte chunk, so two chunks, 128 bytes, arrive before
    // the third call throws; the 100-byte reads get 100, then 28, then the error.
    const Drained got = Drain(*r, 100);
    EXPECT_EQ(got.data, std::string(128, 'z'));
    ASSERT_TRUE(got.err);
    EXPECT_EQ(got.err.Message(), c.want);
    EXPECT_FALSE(r->Close());
  }
}

TEST(ReadAhead, ReaderAnsweringNothingEndsInNoProgress) {
  auto inner = std::make_unique<Inner>("abc", 1);
  // More empty answers than the read-ahead accepts, so it gives up before the three bytes and
  // returns none of them.
  inner->empty_answers = 1000;
  io::ReadCloserPtr r = NewReadAhead(std::move(inner), 16, 2);
  const Drained got = Drain(*r, 16);
  EXPECT_EQ(got.data, "");
  EXPECT_EQ(got.err, io::ErrNoProgress);
}

TEST(ReadAhead, CloseStopsTheThreadPartWayAndClosesTheInnerOnce) {
  auto inner = std::make_unique<Inner>(Pattern(10 << 20), 4096);
  inner->closeErr = ErrInnerClose;
  Inner* seen = inner.get();
  io::ReadCloserPtr r = NewReadAhead(std::move(inner), 8192, 2);
  std::string head(100, '\0');
  ASSERT_EQ(r->Read(std::as_writable_bytes(std::span(head))).n, 100u);
  // Close passes on the inner reader's close error.
  EXPECT_EQ(r->Close(), ErrInnerClose);
  const int reads = seen->reads.load();
  // Reading the whole stream would take (10 << 20) / 4096 = 2560 inner reads; with a depth of 2
  // the thread must stop far short of that.
  EXPECT_LT(reads, (10 << 20) / 4096) << "the thread read the whole stream although nobody wanted it";
  EXPECT_EQ(r->Read(std::as_writable_bytes(std::span(head))).err, io::ErrClosed);
  EXPECT_FALSE(r->Close());
  EXPECT_EQ(seen->closes, 1);
  // An unchanged count shows the thread had stopped by the time Close returned.
  EXPECT_EQ(seen->reads.load(), reads) << "read after Close";
}

TEST(ReadAhead, NeverReadIsNeverStarted) {
  auto inner = std::make_unique<Inner>("abc", 1);
  Inner* seen = inner.get();
  {
    io::ReadCloserPtr r = NewReadAhead(std::move(inner));
    EXPECT_FALSE(r->Close());
    // A reader closed before its first Read never read the inner reader, so the thread had not
    // been started.
    EXPECT_EQ(seen->reads.load(), 0);
    EXPECT_EQ(seen->closes, 1);
  }
  // Destroyed without Close, part way: the destructor stops the thread.
  auto again = std::make_unique<Inner>(Pattern(1 << 20), 100);
  {
    io::ReadCloserPtr r = NewReadAhead(std::move(again), 1000, 2);
    std::string head(10, '\0');
    EXPECT_EQ(r->Read(std::as_writable_bytes(std::span(head))).n, 10u);
  }
}

}  // namespace
}  // namespace qv::parallel
