/*
 * Converts between the Meta record (three times plus read-only, hidden and system flags) and
 * Windows file times and attribute bits, and decides by extension which files get a Mark of the
 * Web. basicInfoOf gathers the values for one FILE_BASIC_INFO set, with 0 standing for any part
 * left alone. SetMeta and SetMetaPath drop an all-zero Meta before reaching Default(). NeedsMotW
 * looks up the last extension in a sorted table fixed at compile time.
 */
#include "vfs/meta.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/utf.h"

namespace qv::vfs {

namespace {

// Programs, scripts, shortcuts and the files Windows opens with code in them
// (office documents and add-ins, web queries, click-once and Java launch
// files), PDF, archives and disk images. Sorted, for a binary search; built
// at compile time, read only.
constexpr std::array<std::string_view, 72> kMotwExtensions = {
    "7z",  "accdb", "alz",  "application", "appref-ms",         "appx", "bat",  "cab",
    "chm", "cmd",   "com",  "cpl",         "dll",               "doc",  "docm", "docx",
    "dot", "dotm",  "egg",  "exe",         "hta",               "img",  "iqy",  "iso",
    "jar", "jnlp",  "js",   "jse",         "library-ms",        "lnk",  "mdb",  "msc",
    "msi", "msix",  "msp",  "ocx",         "one",               "pdf",  "pif",  "ppam",
    "pps", "ppsm",  "ppt",  "pptm",        "pptx",              "ps1",  "psm1", "rar",
    "reg", "rtf",   "scf",  "scr",         "settingcontent-ms", "slk",  "sys",  "url",
    "vbe", "vbs",   "vhd",  "vhdx",        "wsc",               "wsf",  "wsh",  "xlam",
    "xll", "xls",   "xlsb", "xlsm",        "xlsx",              "xlt",  "xltm", "zip",
};

// Strict less-than between each pair of neighbours proves both order and no duplicates, which the
// binary_search in NeedsMotW needs; the static_assert stops the build otherwise.
constexpr bool SortedUnique() {
  for (size_t i = 1; i < kMotwExtensions.size(); ++i) {
    if (!(kMotwExtensions[i - 1] < kMotwExtensions[i])) return false;
  }
  return true;
}
static_assert(SortedUnique());

// Any extension longer than this entry cannot be in the table, so NeedsMotW can refuse it without
// lower-casing it.
constexpr size_t longestExtension() {
  size_t n = 0;
  for (std::string_view ext : kMotwExtensions) n = std::max(n, ext.size());
  return n;
}
constexpr size_t kLongestExtension = longestExtension();

}  // namespace

// A time ToFileTime rejects becomes 0, which the basic-info setter reads as leave this time
// unchanged.
uint64_t fileTime(const Time& t) {
  // The range check matters: nanoseconds since 1970 overflow 64 bits after
  // 2262, and a wrapped value would set a nonsense time.
  return ToFileTime(t).value_or(0);
}

// A 0 file time gives the zero Time; any other is shown in the local offset in force at that
// instant, not the current one.
Time fromFiletime(uint64_t ft) {
  if (ft == 0) return {};
  const Time t = FromFileTime(ft);
  if (t.IsZero()) return t;
  return t.In(LocalOffsetAt(t.Unix()));
}

uint32_t attrBits(const Meta& m) {
  uint32_t bits = 0;
  if (m.ReadOnly) bits |= kAttrReadOnly;
  if (m.Hidden) bits |= kAttrHidden;
  if (m.System) bits |= kAttrSystem;
  return bits;
}

BasicInfo basicInfoOf(const Meta& m) {
  BasicInfo bi;
  bi.CreationTime = fileTime(m.CreateTime);
  bi.LastAccessTime = fileTime(m.AccessTime);
  bi.LastWriteTime = fileTime(m.ModTime);
  bi.FileAttributes = attrBits(m);
  return bi;
}

Error SetMeta(File& f, const Meta& m) {
  if (m.IsZero()) return {};
  return Default().SetFileMeta(f, m);
}

Error SetMetaPath(const std::string& path, const Meta& m) {
  if (m.IsZero()) return {};
  return Default().SetPathMeta(path, m);
}

// The bits are ORed into the current attributes, so a flag can be added but never cleared; with no
// flag wanted, no call is made at all.
Error setAttrsPath(FileSystem& fs, const std::string& path, const Meta& m) {
  const uint32_t bits = attrBits(m);
  if (bits == 0) return {};
  auto cur = fs.Attributes(path);
  if (!cur.ok()) return cur.error();
  return fs.SetAttributes(path, *cur | bits);
}

// Without Windows data only ModTime is carried; creation and access times stay zero and every flag
// false.
Meta MetaOf(const FileInfo& info) {
  Meta m;
  m.ModTime = info.ModTime;
  if (info.HasWinData) {
    m.CreateTime = info.CreateTime;
    m.AccessTime = info.AccessTime;
    m.ReadOnly = (info.WinAttributes & kAttrReadOnly) != 0;
    m.Hidden = (info.WinAttributes & kAttrHidden) != 0;
    m.System = (info.WinAttributes & kAttrSystem) != 0;
  }
  return m;
}

// Only the text after the last dot counts: "setup.tar.EXE" gives "exe", found; "notes" and
// "notes." give false.
bool NeedsMotW(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return false;
  const std::string_view ext = path.substr(dot + 1);
  if (ext.size() > kLongestExtension) return false;  // spares lower-casing a long tail
  const std::string lower = utf::AsciiLower(ext);
  return std::binary_search(kMotwExtensions.begin(), kMotwExtensions.end(), std::string_view(lower));
}

}  // namespace qv::vfs
