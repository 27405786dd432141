#include "archive/format/zip/local_window.h"

#include <algorithm>
#include <cstring>

#include "parallel/read_ahead.h"

namespace qv::archive::zip {

namespace {

constexpr size_t kChunk = 128 * 1024;
constexpr size_t kDepth = 4;  // chunks the read-ahead holds beyond the window
// Chunks kept behind the newest, for workers a few batches behind the first.
constexpr size_t kKeep = 8;
// How far past a recorded end a request still follows it: a data descriptor
// (at most 24 bytes) lies between a member's data and the next header.
constexpr int64_t kGap = 4096;

}  // namespace

bool LocalWindow::Read(std::span<std::byte> dst, int64_t off) {
  const auto len = static_cast<int64_t>(dst.size());
  if (off < 0 || len <= 0 || len > kMaxPiece || len > size_ - off) return false;
  const int64_t end = off + len;
  std::lock_guard lock(mu_);
  const bool follows = Follows(off);
  NoteEnd(end);
  if (closed_) return false;
  const int64_t start = chunks_.empty() ? pos_ : chunks_.front().off;
  if (ahead_ && off >= start && end <= pos_) {
    Copy(dst, off);
    return true;
  }
  // Only a request that carries on from an earlier one moves the window:
  // one that does not is out of order, and reading towards it could cost
  // more than the caller's own read.
  if (!follows) return false;
  if (ahead_ && off < start) return false;  // fallen behind: the window never goes back
  if (!ahead_ || end > pos_ + static_cast<int64_t>(kChunk)) {
    if (!Restart(off)) return false;
  }
  if (!Advance(end)) return false;
  Copy(dst, off);
  return true;
}

void LocalWindow::Ended(int64_t end) {
  std::lock_guard lock(mu_);
  NoteEnd(end);
}

void LocalWindow::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  Stop();
  spare_.clear();
}

void LocalWindow::NoteEnd(int64_t end) { ends_[nEnds_++ % ends_.size()] = end; }

bool LocalWindow::Follows(int64_t off) const {
  const size_t n = std::min(nEnds_, ends_.size());
  for (size_t i = 0; i < n; ++i) {
    if (off >= ends_[i] && off - ends_[i] <= kGap) return true;
  }
  return false;
}

void LocalWindow::Stop() {
  if (ahead_) (void)ahead_->Close();  // waits for its thread
  ahead_.reset();
  for (Chunk& c : chunks_) {
    if (spare_.size() < 2) spare_.push_back(std::move(c.buf));
  }
  chunks_.clear();
  exhausted_ = false;
}

bool LocalWindow::Restart(int64_t off) {
  Stop();
  pos_ = off;
  ahead_ = parallel::NewReadAhead(io::NopCloser(std::make_unique<io::SectionReader>(ra_, off, size_ - off)), kChunk,
                                  kDepth);
  return true;
}

// Reads on until the window holds end; false when the input ended before or
// failed, which stops the window (the caller's own read reports a failure).
bool LocalWindow::Advance(int64_t end) {
  while (pos_ < end) {
    if (exhausted_) return false;
    std::unique_ptr<std::byte[]> buf;
    if (!spare_.empty()) {
      buf = std::move(spare_.back());
      spare_.pop_back();
    } else {
      buf = std::make_unique_for_overwrite<std::byte[]>(kChunk);
    }
    const io::IoResult r = io::ReadFull(*ahead_, std::span(buf.get(), kChunk));
    if (r.n > 0) {
      chunks_.push_back(Chunk{pos_, r.n, std::move(buf)});
      pos_ += static_cast<int64_t>(r.n);
      while (chunks_.size() > kKeep) {
        if (spare_.size() < 2) spare_.push_back(std::move(chunks_.front().buf));
        chunks_.pop_front();
      }
    } else if (buf && spare_.size() < 2) {
      spare_.push_back(std::move(buf));
    }
    if (r.err) {
      if (r.err != io::ErrEOF && r.err != io::ErrUnexpectedEOF) {
        Stop();
        return false;
      }
      exhausted_ = true;
    }
  }
  return true;
}

void LocalWindow::Copy(std::span<std::byte> dst, int64_t off) const {
  // Requests come near the newest chunk: search from there.
  auto it = chunks_.end();
  do {
    --it;
  } while (it->off > off);
  size_t done = 0;
  for (; done < dst.size(); ++it) {
    const auto from = static_cast<size_t>(off + static_cast<int64_t>(done) - it->off);
    const size_t n = std::min(dst.size() - done, it->n - from);
    std::memcpy(dst.data() + done, it->buf.get() + from, n);
    done += n;
  }
}

}  // namespace qv::archive::zip
