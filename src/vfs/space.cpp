/*
 * Checks whether an output drive can hold a write plus a safety margin, and reports free space.
 * EnsureSpace asks FreeSpace, which asks the FileSystem about the nearest existing folder that
 * existingDir finds, so a path whose folders are not made yet still gets an answer.
 */
#include "vfs/space.h"

#include "vfs/path.h"

namespace qv::vfs {

std::string ErrNoSpace::Message() const {
  int64_t need = 0;
  // The shown figure is Need plus Margin, held at INT64_MAX when the sum would overflow.
  if (__builtin_add_overflow(Need, Margin, &need)) need = INT64_MAX;
  return Sprintf("vfs: %s: 디스크 공간 부족 (필요 %s, 사용 가능 %s)", Path, humanBytes(need), humanBytes(Avail));
}

// Example: a need of 1 GiB gives 32212254 bytes, about 30.7 MiB; a need of 100 MiB gives 3.1 MiB,
// so the 16 MiB floor applies.
int64_t SpaceMargin(int64_t need) {
  const double pct = static_cast<double>(need) * 0.03;
  // The cap keeps the double-to-int64 cast in range for needs near INT64_MAX.
  const int64_t margin = pct >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(pct);
  return margin < kMinSpaceMargin ? kMinSpaceMargin : margin;
}

Error EnsureSpace(const std::string& path, int64_t need, FileSystem& fs) {
  if (need < 0) return {};
  auto avail = FreeSpace(path, fs);
  // An unknown or negative free-space figure lets the write go ahead.
  if (!avail.ok() || *avail < 0) return {};
  const int64_t margin = SpaceMargin(need);
  int64_t want = 0;
  // A sum past the 64-bit range is more than any drive holds.
  if (__builtin_add_overflow(need, margin, &want) || *avail < want) {
    return MakeError<ErrNoSpace>(path, need, *avail, margin);
  }
  return {};
}

qv::Result<int64_t> FreeSpace(const std::string& path, FileSystem& fs) {
  const std::string dir = existingDir(fs, path);
  if (dir.find('\0') != std::string::npos) return Errorf("vfs: 경로 변환 실패 %q: %w", dir, ErrInvalidPath);
  auto free = fs.DiskFree(dir);
  if (!free.ok()) return Errorf("vfs: 디스크 여유 공간 조회 실패 %q: %w", dir, free.error());
  return *free;
}

bool KeepsHoles(const std::string& path, FileSystem& fs) {
  const std::string dir = existingDir(fs, path);
  return dir.find('\0') == std::string::npos && fs.KeepsHoles(dir);
}

// Example: 1536 becomes "1.5 KB" and 1023 becomes "1023 B".
std::string humanBytes(int64_t n) {
  if (n < 1024) return Sprintf("%d B", n);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(n) / 1024;
  for (const char* unit : kUnits) {
    if (v < 1024) return Sprintf("%.1f %s", v, unit);
    v /= 1024;
  }
  return Sprintf("%.1f EB", v);
}

std::string existingDir(FileSystem& fs, const std::string& path) {
  auto is_dir = [&](const std::string& p) {
    auto st = fs.Lstat(p);
    return st.ok() && st->IsDir();
  };
  // The walk stops at the top of the path, where Dir returns its argument.
  std::string cur = is_dir(path) ? path : Dir(path);
  while (!is_dir(cur)) {
    const std::string parent = Dir(cur);
    if (parent == cur) break;
    cur = parent;
  }
  return cur;
}

}  // namespace qv::vfs
