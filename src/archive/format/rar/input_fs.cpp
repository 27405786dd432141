/*
 * Serves volumes to the decoder by bare name. A name equal to the input's base name, ignoring
 * case, is answered by the caller's ReaderAt through SectionFile; any other name is opened beside
 * the input through the vfs as a DiskVolume. Every successful open is recorded once per name under
 * mu_, so volumes() and volumeNames() report the volumes actually reached. The directory is set
 * only when the input name resolves to a regular file; without it the input alone can be served.
 */
#include "archive/format/rar/input_fs.h"

#include "archive/format/rar/decoder/volume_names.h"
#include "vfs/path.h"

namespace qv::archive::rar {

namespace {

std::string LastElement(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  // Example: "dir/" or "" leave no usable base, so the input is served as "archive.rar".
  if (base.empty() || base == "." || base == "\\") return "archive.rar";
  return base;
}

// The whole input as a volume; closing it leaves the input open.
class SectionFile final : public VolumeFile {
 public:
  SectionFile(io::ReaderAt& ra, int64_t size) : ra_(ra), size_(size) {}
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    if (off < 0) return {0, io::ErrInvalidSeek};
    if (off >= size_) return {0, io::ErrEOF};
    // Example: size 100, offset 90 and a 20-byte buffer read only 10 bytes, reported with ErrEOF.
    const bool cut = static_cast<int64_t>(p.size()) > size_ - off;
    if (cut) p = p.first(static_cast<size_t>(size_ - off));
    io::IoResult r = ra_.ReadAt(p, off);
    if (!r.err && cut) r.err = io::ErrEOF;
    return r;
  }
  int64_t Size() const override { return size_; }
  Error Close() override { return {}; }

 private:
  io::ReaderAt& ra_;
  int64_t size_;
};

class DiskVolume final : public VolumeFile {
 public:
  DiskVolume(vfs::FilePtr f, int64_t size) : f_(std::move(f)), size_(size) {}
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override { return f_->ReadAt(p, off); }
  int64_t Size() const override { return size_; }
  Error Close() override { return f_->Close(); }

 private:
  vfs::FilePtr f_;
  int64_t size_;
};

}  // namespace

Error NotVolumeError(const std::string& name) {
  return Errorf("rar: 볼륨 이름이 아니다: %w", NewSysError("open", name, 2 /* ENOENT */));
}

InputFS::InputFS(io::ReaderAt& ra, int64_t size, const std::string& input_name, vfs::FileSystem& fs)
    : ra_(ra), size_(size), fs_(fs), name_(LastElement(input_name)) {
  if (input_name.empty()) return;
  Result<std::string> abs = fs_.Abs(input_name);
  if (!abs) return;
  Result<vfs::FileInfo> info = fs_.Lstat(abs.value());
  // Anything Lstat does not report as a regular file leaves dir_ empty, so only the input itself
  // can be opened.
  if (!info || !info.value().IsRegular()) return;
  dir_ = vfs::Dir(abs.value());
}

Result<VolumeFilePtr> InputFS::OpenVolume(const std::string& name) {
  // Only bare names are accepted; a name holding a slash or backslash is reported as not found.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) return NotVolumeError(name);
  if (SameVolumeName(name, name_)) {
    note(name);
    return VolumeFilePtr(std::make_unique<SectionFile>(ra_, size_));
  }
  if (dir_.empty()) return NotVolumeError(name);
  Result<vfs::FilePtr> f = fs_.Open(vfs::JoinPath(dir_, name), vfs::OpenMode::kRead, 0);
  if (!f) return f.error();
  Result<vfs::FileInfo> st = f.value()->Stat();
  // No DiskVolume takes the file over on this path, so it is closed here.
  if (!st) {
    (void)f.value()->Close();
    return st.error();
  }
  note(name);
  return VolumeFilePtr(std::make_unique<DiskVolume>(std::move(f.value()), st.value().Size));
}

void InputFS::note(const std::string& name) {
  std::lock_guard lock(mu_);
  // Case-insensitive, so "A.rar" and "a.rar" count as one volume.
  for (const std::string& n : opened_) {
    if (SameVolumeName(n, name)) return;
  }
  opened_.push_back(name);
}

int InputFS::volumes() const {
  std::lock_guard lock(mu_);
  // Reports 1 before any volume has been opened, matching the input that is always there.
  return opened_.empty() ? 1 : static_cast<int>(opened_.size());
}

std::vector<std::string> InputFS::volumeNames() const {
  std::lock_guard lock(mu_);
  return opened_;
}

}  // namespace qv::archive::rar
