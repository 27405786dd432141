#include "vfs/safejoin.h"

#include <utf8proc.h>

#include <array>
#include <cstdlib>

#include "base/utf.h"
#include "vfs/win_rules.h"

namespace qv::vfs {

const Error ErrEmptyPath = NewError("vfs: 빈 경로");
const Error ErrPathEscape = NewError("vfs: 대상 폴더를 벗어나는 경로");
const Error ErrDriveLetter = NewError("vfs: 드라이브 문자가 포함된 절대 경로");
const Error ErrUNC = NewError("vfs: UNC 네트워크 경로");
const Error ErrADS = NewError("vfs: 대체 데이터 스트림(ADS) 구분자 포함");
const Error ErrControlChar = NewError("vfs: 제어문자 또는 NUL 포함");
const Error ErrTooLong = NewError("vfs: 경로가 너무 김");
const Error ErrNameTooLong = NewError("vfs: 이름이 너무 김");
const Error ErrBaseNotAbs = NewError("vfs: base 가 절대 경로가 아님");

namespace {

constexpr std::string_view kNoteNFC = "유니코드 정규화(NFC) 적용";
constexpr std::string_view kNoteLeadingSep = "선행 경로 구분자 제거";
constexpr std::string_view kNoteForbidden = "사용할 수 없는 문자를 _ 로 치환";
constexpr std::string_view kNoteTrailing = "끝의 점/공백을 _ 로 치환";
constexpr std::string_view kNoteDevice = "Windows 예약 장치명이므로 _ 를 붙임";

// The device names Windows reserves in every folder. Both numbered series
// start at 0, and Windows reads the superscript digits one to three as
// digits there too; CONIN$ and CONOUT$ open the console.
constexpr std::array<std::string_view, 32> kReservedNames = {
    "CON",       "PRN",       "AUX",       "NUL",       "COM0",      "COM1",      "COM2",   "COM3",
    "COM4",      "COM5",      "COM6",      "COM7",      "COM8",      "COM9",      "LPT0",   "LPT1",
    "LPT2",      "LPT3",      "LPT4",      "LPT5",      "LPT6",      "LPT7",      "LPT8",   "LPT9",
    "COM\u00b9", "COM\u00b2", "COM\u00b3", "LPT\u00b9", "LPT\u00b2", "LPT\u00b3", "CONIN$", "CONOUT$",
};

constexpr std::string_view kReservedFirst = "ACLNP";
static_assert([] {
  for (std::string_view name : kReservedNames) {
    if (name.size() < 3 || name.size() > 7) return false;
    if (kReservedFirst.find(name[0]) == std::string_view::npos) return false;
  }
  return true;
}());

bool IsReserved(std::string_view upper) {
  // Every device name is three to seven bytes long and starts with one of
  // five letters: most names are told apart by that alone.
  if (upper.size() < 3 || upper.size() > 7) return false;
  if (kReservedFirst.find(upper[0]) == std::string_view::npos) return false;
  for (std::string_view name : kReservedNames) {
    if (name == upper) return true;
  }
  return false;
}

bool IsForbidden(char c) { return c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*'; }

bool IsPathSep(char c) { return c == '/' || c == '\\'; }

// The last code point of s and its size; an invalid byte at the end counts as
// one U+FFFD of one byte, as decoding forward would see it.
utf::Decoded DecodeLastRune(std::string_view s) {
  if (s.empty()) return {utf::kReplacement, 0};
  const size_t limit = std::min<size_t>(4, s.size());
  for (size_t back = 1; back <= limit; ++back) {
    const unsigned char c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    const utf::Decoded d = utf::DecodeRune(s.substr(s.size() - back));
    if (d.size == back && !(d.rune == utf::kReplacement && d.size == 1 && c >= 0x80)) return d;
    break;
  }
  return {utf::kReplacement, 1};
}

// NFC of text that is known to be valid UTF-8.
std::string ComposeValid(std::string_view s) {
  if (s.empty()) return {};
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) {
    std::free(out);
    return std::string(s);  // cannot happen for valid input; keep the text rather than lose it
  }
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  std::free(out);
  return result;
}

}  // namespace

std::string NormalizeNFC(std::string_view s) {
  // ASCII text is its own NFC: nothing in it composes or decomposes.
  if (utf::IsAscii(s)) return std::string(s);
  // utf8proc refuses invalid UTF-8 as a whole; compose each valid run and
  // keep the invalid bytes between them.
  std::string out;
  out.reserve(s.size());
  size_t start = 0, i = 0;
  while (i < s.size()) {
    const utf::Decoded d = utf::DecodeRune(s.substr(i));
    if (d.rune == utf::kReplacement && d.size == 1) {
      out += ComposeValid(s.substr(start, i - start));
      out.push_back(s[i]);
      start = i + 1;
    }
    i += d.size;
  }
  out += ComposeValid(s.substr(start));
  return out;
}

bool isDriveSpec(std::string_view seg) {
  if (seg.size() < 2 || seg[1] != ':') return false;
  const char c = seg[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

namespace {

// Whether full begins with root itself, byte for byte, at a separator: then
// it lies inside root whatever case folding says, since folding maps each
// code point on its own and leaves separators as they are. Joining spares
// the folded copy of every path that way; only the others are folded.
bool StartsUnder(std::string_view root, std::string_view full, PathStyle style) {
  if (root.empty() || !full.starts_with(root)) return false;
  if (full.size() == root.size()) return true;
  return IsSeparator(root.back(), style) || full[root.size()] == Separator(style);
}

// withinBase with the root already folded, as a Base keeps it: the root is
// the same for every entry of an extraction.
bool WithinFolded(std::string_view folded_root, std::string_view full, PathStyle style) {
  const std::string f = utf::ToLower(full);
  if (f == folded_root) return true;
  if (!f.starts_with(folded_root)) return false;
  if (!folded_root.empty() && IsSeparator(folded_root.back(), style)) return true;
  return f.size() > folded_root.size() && f[folded_root.size()] == Separator(style);
}

}  // namespace

bool withinBase(std::string_view root, std::string_view full, PathStyle style) {
  return WithinFolded(utf::ToLower(root), full, style);
}

bool namesDevice(std::string_view seg) {
  return IsReserved(utf::ToUpper(utf::TrimSpace(seg.substr(0, seg.find('.')))));
}

Sanitized sanitizeSegment(std::string_view seg, const Options& opts) {
  Sanitized out{std::string(seg), {}};
  std::string& s = out.Segment;

  bool replaced = false;
  for (char& c : s) {
    if (IsForbidden(c)) {
      c = '_';
      replaced = true;
    }
  }
  if (replaced) out.Notes.emplace_back(kNoteForbidden);

  if (!opts.AllowTrailingDots && !s.empty() && (s.back() == '.' || s.back() == ' ')) {
    size_t end = s.size();
    size_t count = 0;
    while (end > 0) {
      const utf::Decoded d = DecodeLastRune(std::string_view(s).substr(0, end));
      if (d.rune != '.' && !utf::IsSpace(d.rune)) break;
      end -= d.size;
      ++count;
    }
    s.resize(end);
    s.append(count, '_');
    out.Notes.emplace_back(kNoteTrailing);
  }

  if (namesDevice(s)) {
    const size_t dot = s.find('.');
    s.insert(dot == std::string::npos ? s.end() : s.begin() + static_cast<std::ptrdiff_t>(dot), '_');
    out.Notes.emplace_back(kNoteDevice);
  }
  return out;
}

Base::Base(std::string_view abs, Options opts, PathStyle style, PathLimits limits)
    : abs_(abs.empty() ? std::string() : Clean(abs, style)),
      folded_abs_(utf::ToLower(abs_)),
      opts_(opts),
      style_(style),
      limits_(limits) {
  if (abs_.empty()) return;
  prefix_ = abs_;
  if (!IsSeparator(prefix_.back(), style_)) prefix_.push_back(Separator(style_));
  // Names that hold no separator and are neither "." nor ".." pass through
  // Clean unchanged, so a root whose own form survives it needs no cleaning
  // of what Join appends.
  const std::string probe = prefix_ + "x";
  prefix_is_clean_ = IsAbs(abs_, style_) && Clean(probe, style_) == probe;
}

namespace {

size_t lengthIn(const PathLimits& limits, std::string_view s) { return limits.Utf16 ? win::wideLength(s) : s.size(); }

// The longest device name, in code points (CONOUT$).
constexpr size_t kLongestReserved = 7;

// Whether sanitizeSegment would leave seg as it is, decided without copying
// it: most names hold nothing to rewrite.
bool IsPlainSegment(std::string_view seg, const Options& opts) {
  for (char c : seg) {
    if (IsForbidden(c)) return false;
  }
  if (!opts.AllowTrailingDots && (seg.back() == '.' || seg.back() == ' ')) return false;
  // A name that starts with an ASCII character other than white space keeps
  // it first through trimming and upper-casing: unless it is a device name's
  // first letter, in either case, there is nothing more to look at.
  const auto first = static_cast<unsigned char>(seg[0]);
  if (first < 0x80 && first != ' ' && (first < '\t' || first > '\r')) {
    const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : static_cast<char>(first);
    if (kReservedFirst.find(upper) == std::string_view::npos) return true;
  }
  // Upper-casing never lowers the number of code points, and each code
  // point starts with a byte that is no continuation byte: a stem with more
  // such bytes than the longest device name has code points names no device,
  // and needs no upper-cased copy to tell.
  size_t starts = 0;
  for (char c : utf::TrimSpace(seg.substr(0, seg.find('.')))) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++starts > kLongestReserved) return true;
  }
  return !namesDevice(seg);
}

}  // namespace

qv::Result<JoinResult> Base::Join(std::string_view entry_path) const {
  if (entry_path.empty()) return ErrEmptyPath;
  if (abs_.empty()) return ErrBaseNotAbs;
  JoinResult res;
  const std::string_view quoted = entry_path;  // refusals quote the name as it came

  std::string normalized;
  std::string_view p = entry_path;
  // ASCII text is its own NFC.
  if (opts_.NormalizeNFC && !utf::IsAscii(p)) {
    normalized = NormalizeNFC(p);
    if (normalized != p) {
      p = normalized;
      res.Changed = true;
      res.Notes.emplace_back(kNoteNFC);
    }
  }

  // A byte below 0x80 is always a code point of its own in UTF-8 (overlong
  // forms do not decode), so the control characters are found byte by byte.
  for (const char c : p) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return Errorf("%w: %q", ErrControlChar, quoted);
  }

  size_t lead = 0;
  while (lead < p.size() && IsPathSep(p[lead])) ++lead;
  if (lead > 0 && lead < p.size()) {
    if (lead >= 2) return Errorf("%w: %q", ErrUNC, quoted);
    res.Changed = true;
    res.Notes.emplace_back(kNoteLeadingSep);
  }
  std::string_view rest = p.substr(lead);

  const char sep = Separator(style_);
  std::string joined = prefix_;
  joined.reserve(prefix_.size() + rest.size() + 8);
  res.Rel.reserve(rest.size() + 8);
  // The first name over the file system's limit, as a place in Rel: told
  // only after the whole path's length, as the path is the first check.
  size_t long_at = std::string::npos, long_size = 0, long_n = 0;
  bool any = false;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !IsPathSep(rest[end])) ++end;
    const std::string_view seg = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return Errorf("%w: %q", ErrPathEscape, quoted);
    // Only the first element can name a drive: further on, "b:c" is the
    // stream "c" of the file "b".
    if (!any && isDriveSpec(seg)) return Errorf("%w: %q", ErrDriveLetter, quoted);
    if (seg.find(':') != std::string_view::npos) return Errorf("%w: %q", ErrADS, quoted);
    if (any) {
      res.Rel.push_back('/');
      joined.push_back(sep);
    }
    any = true;
    const size_t at = res.Rel.size();
    if (IsPlainSegment(seg, opts_)) {
      res.Rel += seg;
      joined += seg;
    } else {
      Sanitized s = sanitizeSegment(seg, opts_);
      for (const std::string& note : s.Notes) {
        res.Changed = true;
        res.Notes.push_back(Sprintf("%q: %s", seg, note));
      }
      res.Rel += s.Segment;
      joined += s.Segment;
    }
    if (limits_.Name > 0 && long_at == std::string::npos) {
      const size_t n = lengthIn(limits_, std::string_view(res.Rel).substr(at));
      if (n > limits_.Name) long_at = at, long_size = res.Rel.size() - at, long_n = n;
    }
  }
  if (!any) return Errorf("%w: %q 는 유효한 세그먼트가 없음", ErrEmptyPath, quoted);

  std::string full = prefix_is_clean_ ? std::move(joined) : Clean(joined, style_);
  if (!StartsUnder(abs_, full, style_) && !WithinFolded(folded_abs_, full, style_)) {
    return Errorf("%w: %q", ErrPathEscape, quoted);
  }
  if (full.size() >= kMaxPathBytes) return Errorf("%w: %d자", ErrTooLong, full.size());
  res.Path = style_ == PathStyle::kWindows ? longPath(full, style_) : std::move(full);
  // Measured on the path the system calls receive, so a deep member is
  // refused before any of its folders is made, not after thousands of them.
  if (limits_.Path > 0) {
    const size_t n = lengthIn(limits_, res.Path);
    if (n > limits_.Path) return Errorf("%w: %d자 (한도 %d자)", ErrTooLong, n, limits_.Path);
  }
  if (long_at != std::string::npos) {
    return Errorf("%w: %q 는 %d자 (한도 %d자)", ErrNameTooLong, res.Rel.substr(long_at, long_size), long_n, limits_.Name);
  }
  return res;
}

qv::Result<Base> NewBase(std::string_view base, Options opts, FileSystem& fs) {
  if (base.empty()) return ErrBaseNotAbs;
  auto abs = fs.Abs(std::string(base));
  if (!abs.ok()) return Errorf("%w: %v", ErrBaseNotAbs, abs.error());
  std::string root = *abs;
  if (auto real = fs.Realpath(root); real.ok()) root = *real;
  return Base(root, opts, kHostStyle, fs.Limits());
}

qv::Result<JoinResult> JoinOpt(std::string_view base, std::string_view entry_path, Options opts, FileSystem& fs) {
  auto b = NewBase(base, opts, fs);
  if (!b.ok()) return b.error();
  return b->Join(entry_path);
}

}  // namespace qv::vfs
