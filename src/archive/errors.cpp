/*
 * Defines the shared error values and the message text of each archive error node, plus two
 * markers that tag a failure without wrapping it twice. NotTakenBack keeps the failure's text and
 * adds a match for ErrNotTakenBack. OutputError wraps under ErrOutputFailed. Both return an error
 * that already matches, or no error, unchanged.
 */
#include "archive/errors.h"

namespace qv::archive {

const Error ErrUnknownFormat = NewError("archive: 알 수 없는 포맷");
const Error ErrNotSupported = NewError("archive: 지원하지 않는 동작");
const Error ErrNeedsSeek = NewError("archive: 이 포맷은 시크 가능한 소스가 필요함");
const Error ErrPasswordRequired = NewError("archive: 암호가 필요함");
const Error ErrWrongPassword = NewError("archive: 암호가 틀림");
const Error ErrCorrupt = NewError("archive: 손상된 아카이브");
const Error ErrMissingVolume = NewError("archive: 볼륨 누락");
const Error ErrOutputFailed = NewError("archive: 만드는 아카이브를 쓰지 못했다");
const Error ErrKeptLost = NewError("archive: 남길 항목을 옮기지 못했다");
const Error ErrNotTakenBack = NewError("archive: 실패한 입력을 아카이브에서 되돌리지 못했다");
const Error ErrNeedsScan = NewError("archive: 순차 전용 소스 — 전체 목록을 미리 알 수 없음");
const Error ErrCanceled = NewError("archive: 취소됨");

std::string ErrEntry::Message() const { return Sprintf("archive: %s: %s: %v", Path, Op, Err); }

Error NewEntryError(std::string path, std::string op, Error err) {
  return MakeError<ErrEntry>(std::move(path), std::move(op), std::move(err));
}

namespace {

// The failure as it was, matching ErrNotTakenBack besides.
class NotTakenBackNode final : public ErrorNode {
 public:
  explicit NotTakenBackNode(Error cause) : cause_(std::move(cause)) {}
  // The text is the cause's own, so marking a failure never changes what the user reads.
  std::string Message() const override { return cause_.Message(); }
  std::vector<Error> Causes() const override { return {cause_}; }
  // This node answers only for ErrNotTakenBack; whatever the cause itself matches is reached
  // through Causes.
  bool Is(const Error& target) const override { return target == ErrNotTakenBack; }

 private:
  Error cause_;
};

}  // namespace

Error NotTakenBack(Error failure) {
  // Returning an already marked failure keeps repeated marking from stacking nodes.
  if (!failure || Is(failure, ErrNotTakenBack)) return failure;
  return MakeError<NotTakenBackNode>(std::move(failure));
}

Error OutputError(Error err) {
  if (!err || Is(err, ErrOutputFailed)) return err;
  // Both operands are wrapped, so Is finds ErrOutputFailed as well as every value err already
  // matched.
  return Errorf("%w: %w", ErrOutputFailed, err);
}

std::string ErrBombLimit::Message() const {
  // The ratio limit prints its two doubles rounded to whole numbers, so Ratio 1234.6 against
  // MaxRatio 1000 reads 1235:1 > 1000:1; other limits print Actual and Max.
  if (Limit == "ratio") {
    return Sprintf("archive: 압축비 상한 초과 (%.0f:1 > %.0f:1) — 압축 폭탄 가능성", Ratio, MaxRatio);
  }
  return Sprintf("archive: %s 상한 초과 (%d > %d) — 압축 폭탄 가능성", Limit, Actual, Max);
}

std::string ErrUnsupportedCodec::Message() const {
  // The registry knows no format name; the sentence then names the method only.
  if (Format.empty()) return Sprintf("archive: 압축 방식 %q 를 지원하지 않음", Codec);
  return Sprintf("archive: %s 의 압축 방식 %q 를 지원하지 않음", Format, Codec);
}

std::string ErrUndetected::Message() const {
  return Sprintf("archive: %s: 포맷을 판별할 수 없음 (앞 16바이트: %s)", Name, Head);
}

std::string ToString(ErrorAction a) {
  switch (a) {
    case ErrorAction::kAbort: return "abort";
    case ErrorAction::kSkip: return "skip";
    case ErrorAction::kRetry: return "retry";
  }
  // A value outside the three enumerators, such as 7, prints as ErrorAction(7).
  return Sprintf("ErrorAction(%d)", static_cast<int>(a));
}

}  // namespace qv::archive
