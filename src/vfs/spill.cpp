/*
 * Keeps one temporary file per Spill. CreateSpill makes it under a random name, the writer writes,
 * Rewind goes back to the start, the data is read, and Close deletes it. Each method checks
 * closed_ first, so nothing reaches f_ after Close.
 */
#include "vfs/spill.h"

#include <array>
#include <cstring>

#include "vfs/path.h"

namespace qv::vfs {

namespace {

constexpr std::string_view kSpillPrefix = "quorvelin-spill-";
constexpr std::string_view kSpillSuffix = ".quorvelin-tmp";
// A clash means another spill file got the same number; this many clashes
// in a row means something else is wrong.
constexpr int kSpillTries = 10000;

}  // namespace

io::IoResult Spill::Write(std::span<const std::byte> p) {
  if (closed_) return {0, ErrFileClosed};
  return f_->Write(p);
}

io::CopyResult Spill::ReadFrom(io::Reader& r) {
  if (closed_) return {0, ErrFileClosed};
  return io::Copy(*f_, r);
}

io::IoResult Spill::Read(std::span<std::byte> p) {
  if (closed_) return {0, ErrFileClosed};
  return f_->Read(p);
}

Error Spill::Rewind() {
  if (closed_) return ErrFileClosed;
  auto pos = f_->Seek(0, io::Whence::kStart);
  return pos.ok() ? Error() : pos.error();
}

// closed_ is set first, so a second Close, or the destructor's, does nothing. The remove runs even
// when the close failed, and the close error is the one returned.
Error Spill::Close() {
  if (closed_) return {};
  closed_ = true;
  Error close_err = f_->Close();
  Error remove_err = fs_.Remove(path_);
  if (close_err) return close_err;
  if (remove_err && !Is(remove_err, ErrNotExist)) return remove_err;
  return {};
}

qv::Result<std::unique_ptr<Spill>> CreateSpill(const std::string& dir_in, FileSystem& fs) {
  const std::string dir = dir_in.empty() ? fs.TempDir() : dir_in;
  Error last;
  // Four random bytes make a decimal number for the name. kCreateNew fails with ErrExist on a
  // clash, and that is the only failure that tries again. After kSpillTries clashes, the last
  // clash error comes back.
  for (int i = 0; i < kSpillTries; ++i) {
    std::array<std::byte, 4> raw;
    if (Error err = fs.Random(raw)) return err;
    uint32_t n;
    std::memcpy(&n, raw.data(), sizeof n);
    std::string name(kSpillPrefix);
    name += std::to_string(n);
    name += kSpillSuffix;
    std::string path = JoinPath(dir, name);
    // 0600 requests owner-only permission bits for the file.
    auto f = fs.Open(path, OpenMode::kCreateNew, 0600);
    if (f.ok()) return std::make_unique<Spill>(fs, std::move(*f), std::move(path));
    if (!Is(f.error(), ErrExist)) return f.error();
    last = f.error();
  }
  return last;
}

std::string SpillDirFor(const std::string& dest, FileSystem& fs) {
  if (dest.empty()) return fs.TempDir();
  std::string dir = Dir(dest);
  // A Dir of "." means dest had no folder part.
  if (dir != ".") return dir;
  auto wd = fs.Getwd();
  return wd.ok() ? *wd : fs.TempDir();
}

}  // namespace qv::vfs
