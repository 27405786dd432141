#include "archive/format/tar/header_entry.h"

#include <map>
#include <string>

#include "base/shared_string.h"

namespace qv::archive::tar {

bool isMember(char type) { return type != 'g' && type != 'V'; }

bool knownMemberType(char type) {
  return type == '\0' || (type >= '0' && type <= '7') || type == 'S' || type == 'D' || type == 'M';
}

namespace {

// The file type comes from the type flag and from the mode field's type
// bits, but the mode field's never costs a member its data: writers that
// follow a link, or read a pipe or device, store the mode of what they were
// given beside the bytes they took from it, and a member with data is a
// file holding them.
FileMode modeOf(const Header& h, bool has_data) {
  const int64_t m = h.Mode;
  FileMode out = static_cast<FileMode>(m & 0777);
  if (m & 04000) out |= mode::kSetuid;
  if (m & 02000) out |= mode::kSetgid;
  if (m & 01000) out |= mode::kSticky;
  switch (has_data ? 0 : m & ~int64_t{07777}) {
    case 040000: out |= mode::kDir; break;
    case 010000: out |= mode::kNamedPipe; break;
    case 0120000: out |= mode::kSymlink; break;
    case 060000: out |= mode::kDevice; break;
    case 020000: out |= mode::kDevice | mode::kCharDevice; break;
    case 0140000: out |= mode::kSocket; break;
    default: break;
  }
  switch (h.Type) {
    case '2': out |= mode::kSymlink; break;
    case '3': out |= mode::kDevice | mode::kCharDevice; break;
    case '4': out |= mode::kDevice; break;
    case '5':
    case 'D': out |= mode::kDir; break;
    case '6': out |= mode::kNamedPipe; break;
    default: break;
  }
  return out;
}

// "LIBARCHIVE.creationtime": seconds since 1970, optionally "." and a
// fraction read to nanoseconds.
Time creationTime(const std::map<std::string, std::string>& pax) {
  auto it = pax.find("LIBARCHIVE.creationtime");
  if (it == pax.end()) return {};
  const std::string& v = it->second;
  const size_t dot = v.find('.');
  const std::string sec_text = v.substr(0, dot);
  if (sec_text.empty()) return {};
  size_t i = 0;
  bool neg = false;
  if (sec_text[0] == '-' || sec_text[0] == '+') {
    neg = sec_text[0] == '-';
    i = 1;
  }
  if (i == sec_text.size()) return {};
  int64_t sec = 0;
  for (; i < sec_text.size(); ++i) {
    const char c = sec_text[i];
    if (c < '0' || c > '9') return {};
    if (__builtin_mul_overflow(sec, 10, &sec) || __builtin_add_overflow(sec, c - '0', &sec)) return {};
  }
  if (neg) sec = -sec;
  int64_t nsec = 0;
  if (dot != std::string::npos && dot + 1 < v.size()) {
    std::string frac = v.substr(dot + 1);
    if (frac.size() < 9) frac.resize(9, '0');
    frac.resize(9);
    for (char c : frac) {
      if (c < '0' || c > '9') {
        nsec = -1;
        break;
      }
      nsec = nsec * 10 + (c - '0');
    }
    if (nsec < 0) nsec = 0;
  }
  return Time::FromUnix(sec, nsec, LocalOffsetAt(sec));
}

}  // namespace

int64_t dataSizeOf(const Header& h) {
  if (headerOnlyType(h.Type) || h.Type == 'g' || h.Type == 'D' || h.Size < 0) return 0;
  return h.Size;
}

Entry entryFromHeader(const Header& h, int64_t size, int32_t ref) {
  static const SharedString kStore("store");
  Entry e;
  // A GNU dump-dir's data is the folder's listing, for the program that
  // made the dump: the member is the folder.
  e.IsDir = h.Type == '5' || h.Type == 'D';
  std::string path = h.Name;
  if (e.IsDir && !path.empty() && path.back() == '/') path.pop_back();
  e.SetName(h.Name, std::move(path));
  e.Size = e.CompSize = e.IsDir ? 0 : size;
  e.Mode = modeOf(h, size > 0);
  e.ModTime = h.ModTime;
  e.Codec = kStore;
  if (h.Type == '1' || h.Type == '2') e.LinkTarget = h.LinkName;
  e.Attrs.ReadOnly = h.Mode != 0 && (h.Mode & 0200) == 0;
  e.Attrs.UnixMode = e.Mode;
  e.Attrs.CreatedAt = creationTime(h.Pax);
  e.Attrs.AccessedAt = h.AccessTime;
  e.Ref = ref;
  return e;
}

}  // namespace qv::archive::tar
