/*
 * Holds each compressed member's bytes until the archive writer takes them: Write keeps them in
 * memory up to the limit, then either moves them to a spill file or, when allowed, drops them and
 * only counts. CopyTo replays what was kept to the writer, and Discard frees it. A shared SpillSet
 * records every live spill file so that Cleanup can close those a failed run leaves behind.
 */
#include "archive/format/zip/member_buffer.h"

#include <algorithm>

#include "archive/format/zip/reader.h"
#include "base/exception.h"
#include "base/format.h"

namespace qv::archive::zip {

const Error ErrInvalidArgument = NewError("invalid argument");

void SpillSet::Track(const std::shared_ptr<vfs::Spill>& f) {
  std::lock_guard lock(mu_);
  live_.push_back(f);
}

void SpillSet::Untrack(const std::shared_ptr<vfs::Spill>& f) {
  std::lock_guard lock(mu_);
  std::erase(live_, f);
}

void SpillSet::Cleanup() {
  std::vector<std::shared_ptr<vfs::Spill>> taken;
  {
    std::lock_guard lock(mu_);
    // The list is taken under the lock but the files are closed after it is released, so a slow
    // close never blocks workers calling Track or Untrack.
    taken.swap(live_);
  }
  for (const auto& f : taken) (void)f->Close();
}

size_t SpillSet::Live() const {
  std::lock_guard lock(mu_);
  return live_.size();
}

SpillBuffer::SpillBuffer(int64_t limit, std::string dir, SpillSet& owner, bool can_drop, vfs::FileSystem& fs)
    : limit_(limit), dir_(std::move(dir)), owner_(owner), can_drop_(can_drop), fs_(fs) {}

io::IoResult SpillBuffer::Write(std::span<const std::byte> p) {
  if (err_) return {0, err_};
  const auto len = static_cast<int64_t>(p.size());
  if (dropped_) {
    n_ += len;
    return {p.size(), {}};
  }
  // Checked only while no file exists, so spilling or dropping happens at most once. For example,
  // with limit 100 and 80 bytes held, a 30-byte write spills the 80 bytes and then sends the 30 to
  // the file.
  if (!sp_ && n_ + len > limit_) {
    if (can_drop_) {
      // Swapping with an empty vector releases the capacity, which clear would keep.
      std::vector<std::byte>().swap(buf_);
      dropped_ = true;
      n_ += len;
      return {p.size(), {}};
    }
    if (Error err = Spill()) {
      err_ = err;
      return {0, err_};
    }
  }
  if (sp_) {
    const io::IoResult r = sp_->Write(p);
    // Counts only the bytes the file accepted, so CopyTo's size check matches what was written.
    n_ += static_cast<int64_t>(r.n);
    if (r.err) err_ = r.err;
    return r;
  }
  try {
    buf_.insert(buf_.end(), p.begin(), p.end());
  } catch (...) {
    err_ = CurrentExceptionError(ErrNoMemory, ErrInternal);
    return {0, err_};
  }
  n_ += len;
  return {p.size(), {}};
}

Error SpillBuffer::Spill() {
  Result<std::unique_ptr<vfs::Spill>> f = vfs::CreateSpill(dir_, fs_);
  if (!f) return f.error();
  std::shared_ptr<vfs::Spill> sp(std::move(*f));
  if (!buf_.empty()) {
    if (Error err = sp->Write(buf_).err) {
      (void)sp->Close();
      return err;
    }
  }
  // Tracked only once the buffered bytes are in the file; a file that failed is closed above
  // instead.
  owner_.Track(sp);
  sp_ = std::move(sp);
  std::vector<std::byte>().swap(buf_);
  return {};
}

Error SpillBuffer::CopyTo(io::Writer& w) {
  if (err_) return err_;
  if (dropped_) return Errorf("%w: 버린 결과를 다시 쓰려 했다 (%d바이트)", ErrInvalidArgument, n_);
  if (!sp_) return buf_.empty() ? Error() : w.Write(buf_).err;
  if (Error err = sp_->Rewind()) return err;
  PooledBuffer b(readBuffers());
  const io::CopyResult c = io::CopyBuffer(w, *sp_, b.Span());
  if (c.err) return c.err;
  if (c.n != n_) return Errorf("%w: 흘림 파일 크기가 다르다 (%d != %d)", ErrInvalidArgument, c.n, n_);
  return {};
}

void SpillBuffer::Discard() {
  // The destructor calls this too, so a second call must do nothing.
  if (done_) return;
  done_ = true;
  std::vector<std::byte>().swap(buf_);
  if (sp_) {
    owner_.Untrack(sp_);
    (void)sp_->Close();
    sp_.reset();
  }
}

// Enough for every worker of a few writers at once; more idle buffers are
// freed.
constexpr size_t kMaxIdleReadBuffers = 16;

BufferPool& readBuffers() {
  static auto* pool = new BufferPool(kReadBufferSize, kMaxIdleReadBuffers);  // never destroyed: used during exit
  return *pool;
}

}  // namespace qv::archive::zip
