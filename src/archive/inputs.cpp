#include "archive/inputs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "archive/errors.h"
#include "base/scope.h"
#include "vfs/file.h"
#include "vfs/fs.h"

namespace qv::archive {

namespace {

using io::IoResult;

const Error ErrNegativeOffset = NewError("archive: 음수 오프셋");
const Error ErrUnknownWhence = NewError("archive: 알 수 없는 whence");
const Error ErrNegativeSeek = NewError("archive: 음수 위치로 시크");

// One plain file behind a 65536-byte read buffer. The buffer serves
// sequential reads and Peek; ReadAt bypasses it.
class fileInput final : public SeekableInput, public Peeker {
 public:
  fileInput(vfs::FilePtr f, std::string name, int64_t size)
      : f_(std::move(f)), name_(std::move(name)), size_(size), buf_(std::make_unique<std::byte[]>(kFileBufferSize)) {}

  IoResult Read(std::span<std::byte> p) override {
    if (p.empty()) return {0, {}};
    if (r_ == w_) {
      if (err_) return {0, TakeErr()};
      // A read as large as the buffer gains nothing from copying through it.
      if (p.size() >= kFileBufferSize) return f_->Read(p);
      r_ = w_ = 0;
      const IoResult got = f_->Read({buf_.get(), kFileBufferSize});
      w_ = got.n;
      if (got.err) err_ = got.err;
      if (w_ == 0) return {0, TakeErr()};
    }
    const size_t n = std::min(p.size(), w_ - r_);
    std::memcpy(p.data(), buf_.get() + r_, n);
    r_ += n;
    return {n, {}};
  }

  IoResult ReadAt(std::span<std::byte> p, int64_t off) override { return f_->ReadAt(p, off); }

  Result<int64_t> Seek(int64_t offset, io::Whence whence) override {
    // The file's own position runs ahead of the reader's by what the buffer
    // holds; a relative seek counts from the reader's position.
    if (whence == io::Whence::kCurrent && __builtin_sub_overflow(offset, static_cast<int64_t>(w_ - r_), &offset)) {
      return io::ErrInvalidSeek;
    }
    Result<int64_t> at = f_->Seek(offset, whence);
    if (!at.ok()) return at.error();
    r_ = w_ = 0;
    err_ = {};
    return at;
  }

  Result<std::string> Peek(size_t n) override {
    while (w_ - r_ < n && w_ - r_ < kFileBufferSize && !err_) Fill();
    const size_t avail = w_ - r_;
    // More than the buffer holds cannot be peeked: what it holds comes back.
    if (n > kFileBufferSize) return std::string(reinterpret_cast<const char*>(buf_.get() + r_), avail);
    if (avail < n) {
      n = avail;
      const Error err = TakeErr();
      if (err && err != io::ErrEOF) return err;
    }
    return std::string(reinterpret_cast<const char*>(buf_.get() + r_), n);
  }

  std::string Name() const override { return name_; }
  int64_t Size() const override { return size_; }
  Error Close() override { return f_->Close(); }

 private:
  // Moves the unread bytes to the front and reads once more behind them.
  void Fill() {
    if (r_ > 0) {
      std::memmove(buf_.get(), buf_.get() + r_, w_ - r_);
      w_ -= r_;
      r_ = 0;
    }
    for (int tries = 0; tries < io::kMaxEmptyReads; ++tries) {
      const IoResult got = f_->Read({buf_.get() + w_, kFileBufferSize - w_});
      w_ += got.n;
      if (got.err) {
        err_ = got.err;
        return;
      }
      if (got.n > 0) return;
    }
    err_ = io::ErrNoProgress;
  }

  Error TakeErr() { return std::exchange(err_, Error{}); }

  vfs::FilePtr f_;
  std::string name_;
  int64_t size_;
  std::unique_ptr<std::byte[]> buf_;
  size_t r_ = 0, w_ = 0;  // unread bytes are buf_[r_, w_)
  Error err_;             // the read failure met while filling, reported once
};

// The sequential side shared by the window and the joined sources: a
// position under a mutex over the source's own lock-free ReadAt.
class positionedInput : public SeekableInput, public Peeker {
 public:
  IoResult Read(std::span<std::byte> p) override {
    std::lock_guard lock(mu_);
    if (pos_ >= size_) return {0, io::ErrEOF};
    if (cut_reads_) p = p.first(static_cast<size_t>(std::min<uint64_t>(p.size(), static_cast<uint64_t>(size_ - pos_))));
    const IoResult got = ReadAt(p, pos_);
    pos_ += static_cast<int64_t>(got.n);
    return got;
  }

  Result<int64_t> Seek(int64_t offset, io::Whence whence) override {
    std::lock_guard lock(mu_);
    int64_t from = 0;
    switch (whence) {
      case io::Whence::kStart:
        from = 0;
        break;
      case io::Whence::kCurrent:
        from = pos_;
        break;
      case io::Whence::kEnd:
        from = size_;
        break;
      default:
        return ErrUnknownWhence;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(from, offset, &target) || target < 0) return ErrNegativeSeek;
    pos_ = target;
    return pos_;
  }

  Result<std::string> Peek(size_t n) override {
    int64_t pos = 0;
    {
      std::lock_guard lock(mu_);
      pos = pos_;
    }
    const int64_t left = size_ - pos;  // both >= 0: cannot overflow
    if (left < 1 || n == 0) return std::string();
    const size_t count = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(left), n));
    std::string out(count, '\0');
    const IoResult got = ReadAt({reinterpret_cast<std::byte*>(out.data()), count}, pos);
    if (got.err && got.err != io::ErrEOF) return got.err;
    out.resize(got.n);
    return out;
  }

  int64_t Size() const override { return size_; }

 protected:
  positionedInput(int64_t size, bool cut_reads) : size_(size), cut_reads_(cut_reads) {}

  const int64_t size_;

 private:
  std::mutex mu_;
  int64_t pos_ = 0;
  const bool cut_reads_;  // Read asks ReadAt for no more than is left
};

int64_t WindowSize(const SeekableInput& in, int64_t base) {
  int64_t size = 0;
  if (__builtin_sub_overflow(in.Size(), base, &size) || size < 0) return 0;
  return size;
}

class offsetInput final : public positionedInput {
 public:
  offsetInput(SeekableInputPtr in, int64_t base)
      : positionedInput(WindowSize(*in, base), false), in_(std::move(in)), base_(base) {}

  IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    if (off < 0) return {0, ErrNegativeOffset};
    if (off >= size_) return {0, io::ErrEOF};
    const uint64_t left = static_cast<uint64_t>(size_ - off);
    const bool cut = p.size() > left;
    if (cut) p = p.first(static_cast<size_t>(left));
    IoResult got = in_->ReadAt(p, base_ + off);  // off < size_ = in's size - base_: no overflow
    if (got.err || !cut) return got;
    return {got.n, io::ErrEOF};
  }

  std::string Name() const override { return in_->Name(); }
  Error Close() override { return in_->Close(); }

 private:
  SeekableInputPtr in_;
  const int64_t base_;
};

struct volumePart {
  vfs::FilePtr f;
  int64_t at = 0;    // where the file begins in the joined stream
  int64_t size = 0;  // the file's size when it was opened
};

class volumeInput final : public positionedInput {
 public:
  volumeInput(std::vector<volumePart> parts, std::string name, int64_t size)
      : positionedInput(size, true), parts_(std::move(parts)), name_(std::move(name)) {}

  // Each part gives at most the bytes it had when the set was opened: a part
  // that grew since must not shift the following parts in the stream, and
  // one that shrank is reported as cut short.
  IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    if (off < 0) return {0, ErrNegativeOffset};
    size_t done = 0;
    while (done < p.size()) {
      const int64_t cur = off + static_cast<int64_t>(done);  // off < size_ once past the first test
      if (cur >= size_) return {done, io::ErrEOF};
      const volumePart& part = parts_[PartAt(cur)];
      const int64_t rel = cur - part.at;
      const int64_t left = part.size - rel;
      if (left <= 0) return {done, io::ErrUnexpectedEOF};
      const size_t want = static_cast<size_t>(std::min<uint64_t>(p.size() - done, static_cast<uint64_t>(left)));
      const IoResult got = part.f->ReadAt(p.subspan(done, want), rel);
      done += got.n;
      if (got.err && got.err != io::ErrEOF) return {done, got.err};
      if (got.n > 0) continue;
      // Nothing came: the file is shorter than it was.
      return {done, io::ErrUnexpectedEOF};
    }
    return {done, {}};
  }

  std::string Name() const override { return name_; }

  Error Close() override {
    Error first;
    for (volumePart& part : parts_) {
      Error err = part.f->Close();
      if (err && !first) first = std::move(err);
    }
    return first;
  }

  int PartCount() const { return static_cast<int>(parts_.size()); }
  int64_t PartStart(int i) const { return parts_[static_cast<size_t>(i)].at; }

 private:
  // The last part beginning at or before `off`; empty parts are passed over.
  size_t PartAt(int64_t off) const {
    auto it = std::upper_bound(parts_.begin(), parts_.end(), off,
                               [](int64_t o, const volumePart& part) { return o < part.at; });
    return static_cast<size_t>(it - parts_.begin()) - 1;  // parts_[0].at == 0 <= off
  }

  std::vector<volumePart> parts_;
  std::string name_;
};

// A split ZIP: the joined stream plus where each piece begins.
class spannedInput final : public SeekableInput, public Peeker, public VolumeIndex {
 public:
  explicit spannedInput(std::shared_ptr<volumeInput> v) : v_(std::move(v)) {}

  IoResult Read(std::span<std::byte> p) override { return v_->Read(p); }
  IoResult ReadAt(std::span<std::byte> p, int64_t off) override { return v_->ReadAt(p, off); }
  Result<int64_t> Seek(int64_t offset, io::Whence whence) override { return v_->Seek(offset, whence); }
  Result<std::string> Peek(size_t n) override { return v_->Peek(n); }
  std::string Name() const override { return v_->Name(); }
  int64_t Size() const override { return v_->Size(); }
  Error Close() override { return v_->Close(); }

  int VolumeCount() const override { return v_->PartCount(); }
  bool VolumeStart(int disk, int64_t& offset) const override {
    if (disk < 0 || disk >= v_->PartCount()) {
      offset = 0;
      return false;
    }
    offset = v_->PartStart(disk);
    return true;
  }

 private:
  std::shared_ptr<volumeInput> v_;
};

// Only files (and disks, read on purpose) are archives: a FIFO, socket or
// terminal would block or never end. The file was opened without waiting.
Error RefuseNonFile(const vfs::FileInfo& info, std::string_view path) {
  if (info.IsRegular() || info.Kind == vfs::FileKind::kBlockDevice) return {};
  if (info.IsDir()) return NewError("archive: 디렉터리는 아카이브가 아님: " + std::string(path));
  return NewError("archive: 일반 파일이 아니라 열지 않음 (FIFO, 소켓, 장치): " + std::string(path));
}

struct OpenedFile {
  vfs::FilePtr f;
  int64_t size = 0;
};

// Opens path for reading when it is a file or a disk; anything else is
// closed again and refused.
Result<OpenedFile> OpenArchiveFile(std::string_view path, vfs::FileSystem& fs) {
  Result<vfs::FilePtr> f = fs.Open(std::string(path), vfs::OpenMode::kRead, 0);
  if (!f.ok()) return f.error();
  Result<vfs::FileInfo> info = (*f)->Stat();
  if (!info.ok()) {
    (*f)->Close();
    return info.error();
  }
  if (Error err = RefuseNonFile(*info, path)) {
    (*f)->Close();
    return err;
  }
  return OpenedFile{std::move(*f), info->Size};
}

Result<std::shared_ptr<volumeInput>> JoinParts(const std::vector<std::string>& paths, std::string name,
                                               vfs::FileSystem& fs) {
  std::vector<volumePart> parts;
  parts.reserve(paths.size());
  ScopeExit close_all([&] {
    for (volumePart& part : parts) part.f->Close();
  });
  int64_t at = 0;
  for (const std::string& path : paths) {
    Result<OpenedFile> opened = OpenArchiveFile(path, fs);
    if (!opened.ok()) return opened.error();
    const int64_t size = opened->size;
    parts.push_back(volumePart{std::move(opened->f), at, size});
    if (__builtin_add_overflow(at, size, &at)) return NewError("archive: 볼륨 크기의 합이 범위를 넘음");
  }
  close_all.Dismiss();
  return std::make_shared<volumeInput>(std::move(parts), std::move(name), at);
}

}  // namespace

Result<SeekableInputPtr> OpenFile(std::string_view path, vfs::FileSystem& fs) {
  Result<OpenedFile> opened = OpenArchiveFile(path, fs);
  if (!opened.ok()) return opened.error();
  return SeekableInputPtr(std::make_shared<fileInput>(std::move(opened->f), std::string(path), opened->size));
}

SeekableInputPtr newOffsetInput(SeekableInputPtr in, int64_t off) {
  return std::make_shared<offsetInput>(std::move(in), off);
}

Result<SeekableInputPtr> joinVolumes(const std::vector<std::string>& paths, std::string name, vfs::FileSystem& fs) {
  Result<std::shared_ptr<volumeInput>> v = JoinParts(paths, std::move(name), fs);
  if (!v.ok()) return v.error();
  return SeekableInputPtr(std::move(*v));
}

Result<SeekableInputPtr> openVolumes(const std::vector<std::string>& paths, vfs::FileSystem& fs) {
  if (paths.empty()) return joinVolumes(paths, "", fs);
  return joinVolumes(paths, paths.front(), fs);
}

Result<SeekableInputPtr> openSpanned(const std::vector<std::string>& paths, vfs::FileSystem& fs) {
  Result<std::shared_ptr<volumeInput>> v = JoinParts(paths, paths.empty() ? std::string() : paths.back(), fs);
  if (!v.ok()) return v.error();
  return SeekableInputPtr(std::make_shared<spannedInput>(std::move(*v)));
}

Result<std::string> peek(Input& in, size_t n) {
  auto* peeker = dynamic_cast<Peeker*>(&in);
  if (peeker == nullptr) return NewError("archive: 이 소스는 미리 읽기를 지원하지 않음");
  return peeker->Peek(n);
}

namespace {

// Bytes read at `off`; an error only when nothing came and it is not the end
// of the data.
Result<std::string> ReadSome(io::ReaderAt& ra, int64_t off, size_t n) {
  std::string out(n, '\0');
  const IoResult got = ra.ReadAt({reinterpret_cast<std::byte*>(out.data()), n}, off);
  if (got.n == 0 && got.err && got.err != io::ErrEOF) return got.err;
  out.resize(got.n);
  return out;
}

}  // namespace

Result<std::string> peekAt(Input& in, int64_t offset, size_t n) {
  if (auto* ra = dynamic_cast<io::ReaderAt*>(&in)) return ReadSome(*ra, offset, n);
  int64_t end = 0;
  if (offset < 0 || n > kFileBufferSize || __builtin_add_overflow(offset, static_cast<int64_t>(n), &end) ||
      end > static_cast<int64_t>(kFileBufferSize)) {
    return NewError("archive: 순차 소스에서는 이 오프셋을 읽을 수 없음");
  }
  Result<std::string> head = peek(in, static_cast<size_t>(end));
  if (!head.ok()) return head.error();
  if (head->size() < static_cast<size_t>(offset)) return io::ErrEOF;
  return head->substr(static_cast<size_t>(offset));
}

Result<std::string> peekTail(Input& in, size_t n) {
  auto* ra = dynamic_cast<io::ReaderAt*>(&in);
  const int64_t size = in.Size();
  if (ra == nullptr || size < 0) return ErrNeedsSeek;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), n));
  return ReadSome(*ra, size - static_cast<int64_t>(count), count);
}

}  // namespace qv::archive
