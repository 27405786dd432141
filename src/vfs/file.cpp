#include "vfs/file.h"

namespace qv::vfs {

IoResult File::Read(std::span<std::byte> p) {
  IoResult r = ReadAt(p, pos_);
  pos_ += static_cast<int64_t>(r.n);
  // The end of data is reported by the next call, once no byte comes.
  if (r.n > 0 && r.err == io::ErrEOF) r.err = {};
  return r;
}

IoResult File::Write(std::span<const std::byte> p) {
  IoResult r = WriteAt(p, pos_);
  pos_ += static_cast<int64_t>(r.n);
  return r;
}

// Moving the position of a closed file is harmless: the next read or write
// reports ErrFileClosed.
Result<int64_t> File::Seek(int64_t offset, io::Whence whence) {
  int64_t from = 0;
  if (whence == io::Whence::kCurrent) {
    from = pos_;
  } else if (whence == io::Whence::kEnd) {
    auto info = Stat();
    if (!info.ok()) return info.error();
    from = info->Size;
  }
  int64_t target;
  if (__builtin_add_overflow(from, offset, &target) || target < 0) {
    return Errorf("seek %s: %w", Name(), io::ErrInvalidSeek);
  }
  pos_ = target;
  return pos_;
}

}  // namespace qv::vfs
