// Safe joining of untrusted entry names: whatever the name, a joined path
// lies inside the root, is already clean, holds no ".." element and no name
// Windows takes for a device; a refusal is an error, never a crash.
//
// The first byte picks the case: bit 0 the path style, bits 1-2 the root
// (short, a share, one long enough that the result needs the long form),
// bits 3-4 the options. The rest is the entry name.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vfs/path.h"
#include "vfs/safejoin.h"

namespace {

using qv::vfs::PathStyle;

std::string LongRoot(PathStyle style) {
  std::string root = style == PathStyle::kWindows ? "C:\\" : "/";
  for (int i = 0; i < 25; ++i) {
    root += "abcdefghi";
    root += qv::vfs::Separator(style);
  }
  root += "out";
  return root;
}

std::string RootFor(PathStyle style, unsigned pick) {
  if (style == PathStyle::kWindows) {
    switch (pick) {
      case 0: return "C:\\out";
      case 1: return "\\\\host\\share\\dest";
      case 2: return "D:\\";
      default: return LongRoot(style);
    }
  }
  switch (pick) {
    case 0: return "/out";
    case 1: return "/srv/dest dir";
    case 2: return "/";
    default: return LongRoot(style);
  }
}

// The long-path prefix is only a form of the same path.
std::string WithoutLongForm(std::string_view p) {
  if (p.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(p.substr(8));
  if (p.starts_with("\\\\?\\")) return std::string(p.substr(4));
  return std::string(p);
}

bool HasDotDot(std::string_view p, PathStyle style) {
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || qv::vfs::IsSeparator(p[i], style)) {
      if (p.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t sel = data[0];
  const PathStyle style = (sel & 1) ? PathStyle::kWindows : PathStyle::kPosix;
  const std::string root = qv::vfs::Clean(RootFor(style, (sel >> 1) & 3), style);
  qv::vfs::Options opts;
  opts.NormalizeNFC = (sel & 8) != 0;
  opts.AllowTrailingDots = (sel & 16) != 0;
  const std::string_view name(reinterpret_cast<const char*>(data) + 1, size - 1);

  const qv::vfs::Base base(root, opts, style);
  auto res = base.Join(name);
  if (!res.ok()) return 0;

  const std::string full = WithoutLongForm(res->Path);
  Check(!full.empty());
  Check(full.size() < qv::vfs::kMaxPathBytes);
  Check(qv::vfs::Clean(full, style) == full);
  Check(full != root);  // a file always names something below the root
  Check(qv::vfs::withinBase(root, full, style));
  Check(!HasDotDot(full, style));
  Check(!HasDotDot(res->Rel, PathStyle::kWindows));
  // Only a path that needs it carries the long form.
  if (res->Path.starts_with("\\\\?\\")) Check(style == PathStyle::kWindows && full.size() >= 260);
  // No name of the result is one Windows would take for a device, however
  // the join told that the name needs no rewrite.
  for (size_t start = 0; start <= res->Rel.size();) {
    const size_t end = std::min(res->Rel.find('/', start), res->Rel.size());
    Check(!qv::vfs::namesDevice(std::string_view(res->Rel).substr(start, end - start)));
    start = end + 1;
  }
  // Joining is a pure function of its input.
  auto again = base.Join(name);
  Check(again.ok() && again->Path == res->Path && again->Rel == res->Rel);
  return 0;
}
