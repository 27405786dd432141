// The error values shared by every archive format, the engine and both
// programs. Callers test them with qv::Is through any wrapping; they never
// compare message texts.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace qv::archive {

extern const Error ErrUnknownFormat;     // "archive: 알 수 없는 포맷"
extern const Error ErrNotSupported;      // "archive: 지원하지 않는 동작"
extern const Error ErrNeedsSeek;         // "archive: 이 포맷은 시크 가능한 소스가 필요함"
extern const Error ErrPasswordRequired;  // "archive: 암호가 필요함"
extern const Error ErrWrongPassword;     // "archive: 암호가 틀림"
extern const Error ErrCorrupt;           // "archive: 손상된 아카이브"
extern const Error ErrMissingVolume;     // "archive: 볼륨 누락"
// The archive being written could not be written: its own file, or a spill
// file that holds part of it, refused a write (a full disk above all). It is
// the run's failure, never one member's: a writer does not put it to
// OnError, and the archive is not committed.
extern const Error ErrOutputFailed;  // "archive: 만드는 아카이브를 쓰지 못했다"
// A member that a rewrite was to keep could not be copied from the old
// archive. Wrapped into that member's failure, it tells the failure apart
// from a new input's: the rewrite must not be committed without the member,
// whatever the error policy.
extern const Error ErrKeptLost;  // "archive: 남길 항목을 옮기지 못했다"
// An input failed after part of its member went where the writer cannot
// take it back (into a compressed stream): the member stands in what was
// written, with bytes that are not the file's, and that writing must not be
// committed as it is. NotTakenBack marks an input's failure so, its text
// unchanged.
extern const Error ErrNotTakenBack;  // "archive: 실패한 입력을 아카이브에서 되돌리지 못했다"
Error NotTakenBack(Error failure);
// Never returned; only the console program's exit-code mapping tests them.
extern const Error ErrNeedsScan;
extern const Error ErrCanceled;

// One member's failure: which member, which step ("open", "read", "crc",
// "add", "write", ...), and why. Its cause is Err, so Is() looks through it.
class ErrEntry final : public ErrorNode {
 public:
  ErrEntry(std::string path, std::string op, Error err)
      : Path(std::move(path)), Op(std::move(op)), Err(std::move(err)) {}
  std::string Message() const override;
  std::vector<Error> Causes() const override { return {Err}; }

  std::string Path;
  std::string Op;
  Error Err;
};
Error NewEntryError(std::string path, std::string op, Error err);

// err as an ErrOutputFailed that wraps it; an err that already is one, and
// no error, come back as they are.
Error OutputError(Error err);

// A decompression-bomb limit was exceeded. Matches no shared value.
class ErrBombLimit final : public ErrorNode {
 public:
  std::string Message() const override;

  std::string Limit;  // "total_size", "ratio", "entries" or "single_file"
  int64_t Actual = 0;
  int64_t Max = 0;
  double Ratio = 0;
  double MaxRatio = 0;
};

// A compression method that is not available. Matches ErrNotSupported.
class ErrUnsupportedCodec final : public ErrorNode {
 public:
  ErrUnsupportedCodec(std::string format, std::string codec) : Format(std::move(format)), Codec(std::move(codec)) {}
  std::string Message() const override;
  bool Is(const Error& target) const override { return target == ErrNotSupported; }

  std::string Format;  // empty when the registry built it
  std::string Codec;
};

// No format recognised the source. Matches ErrUnknownFormat.
class ErrUndetected final : public ErrorNode {
 public:
  ErrUndetected(std::string name, std::string head) : Name(std::move(name)), Head(std::move(head)) {}
  std::string Message() const override;
  bool Is(const Error& target) const override { return target == ErrUnknownFormat; }

  std::string Name;  // the source's name
  std::string Head;  // its first bytes, as hex
};

// The answer of an OnError callback.
enum class ErrorAction : int { kAbort = 0, kSkip = 1, kRetry = 2 };
// "abort", "skip", "retry", or "ErrorAction(n)".
std::string ToString(ErrorAction a);

}  // namespace qv::archive
