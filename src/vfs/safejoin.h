// Safe extraction paths: turns an untrusted entry name from an archive into
// an absolute output path that lies strictly inside the extraction root and
// that Windows can store, or refuses it with one of the error values below.
//
// Entry names follow Windows rules on every platform: "/" and "\" both
// separate; drive letters, shares, alternate streams, control characters and
// ".." are refused; the six characters Windows forbids, trailing dots and
// spaces and the reserved device names are rewritten, each rewrite reported
// as a note. Only the root's separator and the long-path form follow the
// platform (`Base` carries its `PathStyle`).
//
// A `Base` is immutable after `NewBase`: `Join` does no file-system access,
// holds no lock and is called by many extraction workers at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "vfs/fs.h"
#include "vfs/path.h"

namespace qv::vfs {

extern const Error ErrEmptyPath;    // "vfs: 빈 경로"
extern const Error ErrPathEscape;   // "vfs: 대상 폴더를 벗어나는 경로"
extern const Error ErrDriveLetter;  // "vfs: 드라이브 문자가 포함된 절대 경로"
extern const Error ErrUNC;          // "vfs: UNC 네트워크 경로"
extern const Error ErrADS;          // "vfs: 대체 데이터 스트림(ADS) 구분자 포함"
extern const Error ErrControlChar;  // "vfs: 제어문자 또는 NUL 포함"
extern const Error ErrTooLong;      // "vfs: 경로가 너무 김"
extern const Error ErrNameTooLong;  // "vfs: 이름이 너무 김"
extern const Error ErrBaseNotAbs;   // "vfs: base 가 절대 경로가 아님"

// Output paths must stay below this many bytes (UTF-8, before any prefix).
inline constexpr size_t kMaxPathBytes = 32768;

// How names are treated.
struct Options {
  bool NormalizeNFC = false;       // bring the name into Unicode NFC first
  bool AllowTrailingDots = false;  // leave trailing dots and spaces alone
};

// What Join returns.
struct JoinResult {
  std::string Path;  // absolute, inside the root; long-path form from 260 bytes
  std::string Rel;   // the rewritten segments joined with "/"
  bool Changed = false;
  std::vector<std::string> Notes;  // one per rewrite, in order
};

// A resolved extraction root. A default-constructed Base is not usable: its
// Join fails with ErrBaseNotAbs.
class Base {
 public:
  Base() = default;
  // A root that is already absolute and resolved, taken as it is (cleaned in
  // `style`). NewBase is the usual way to make one. `limits` are those of
  // the file system the paths are for; the default checks none of them.
  Base(std::string_view abs, Options opts, PathStyle style = kHostStyle, PathLimits limits = {});

  const std::string& Abs() const { return abs_; }
  const Options& Opts() const { return opts_; }

  // Besides the name rules, a path that the file system cannot take (longer
  // than its limit, or with a name longer than its limit) is refused here,
  // before anything is made for it: ErrTooLong or ErrNameTooLong.
  qv::Result<JoinResult> Join(std::string_view entry_path) const;

 private:
  std::string abs_;
  std::string prefix_;            // abs_ ending in one separator: what each joined path starts with
  bool prefix_is_clean_ = false;  // prefix_ and plain names joined need no Clean
  std::string folded_abs_;        // abs_ without regard to case, for the containment check
  Options opts_;
  PathStyle style_ = kHostStyle;
  PathLimits limits_;
};

// Resolves the root once per extraction: made absolute against the working
// folder, symbolic links resolved where possible (a root that does not exist
// yet is used as it is), cleaned. Its Join applies the limits of fs.
qv::Result<Base> NewBase(std::string_view base, Options opts, FileSystem& fs = Default());

// NewBase then Join; an error of NewBase comes back unchanged.
qv::Result<JoinResult> JoinOpt(std::string_view base, std::string_view entry_path, Options opts,
                               FileSystem& fs = Default());

// One segment made storable: forbidden characters, trailing dots and spaces
// (unless allowed), device names. Never removes a character.
struct Sanitized {
  std::string Segment;
  std::vector<std::string> Notes;
};
Sanitized sanitizeSegment(std::string_view seg, const Options& opts);

// Whether Windows takes the segment for a device: its stem (up to the first
// dot), trimmed of white space and in any case, is a device name.
bool namesDevice(std::string_view seg);

// At least two bytes, an ASCII letter followed by a colon.
bool isDriveSpec(std::string_view seg);

// full equals root, or starts with root and a separator, compared without
// regard to case.
bool withinBase(std::string_view root, std::string_view full, PathStyle style = kHostStyle);

// The NFC form of s; bytes that are not valid UTF-8 pass unchanged.
std::string NormalizeNFC(std::string_view s);

}  // namespace qv::vfs
