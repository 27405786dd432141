/*
 * Checks the archive error values. An entry error wraps its cause, and both Is and As still find
 * that cause through a further wrap. Each typed error matches only the sentinel it belongs to. The
 * bomb-limit errors give fixed message texts, and ErrorAction values print as their names.
 */
#include "archive/errors.h"

#include <gtest/gtest.h>

namespace qv::archive {
namespace {

TEST(ArchiveErrorsTest, EntryErrorWrapsItsCause) {
  // The %w in Errorf wraps the ErrWrongPassword sentinel, so its text shows inside the entry
  // message and Is still matches it.
  const Error e = NewEntryError("dir/a.txt", "read", Errorf("%w: bad header", ErrWrongPassword));
  EXPECT_EQ(e.Message(), "archive: dir/a.txt: read: archive: 암호가 틀림: bad header");
  EXPECT_TRUE(Is(e, ErrWrongPassword));
  EXPECT_TRUE(Is(Errorf("outer: %w", e), ErrWrongPassword));
  // As finds the ErrEntry under an outer Errorf wrap and gives back its Path and Op fields.
  const ErrEntry* entry = As<ErrEntry>(Errorf("outer: %w", e));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Path, "dir/a.txt");
  EXPECT_EQ(entry->Op, "read");
}

TEST(ArchiveErrorsTest, TypedErrorsMatchOnlyTheirSentinel) {
  const Error codec = MakeError<ErrUnsupportedCodec>("zip", "ppmd");
  EXPECT_EQ(codec.Message(), "archive: zip 의 압축 방식 \"ppmd\" 를 지원하지 않음");
  EXPECT_TRUE(Is(codec, ErrNotSupported));
  EXPECT_FALSE(Is(codec, ErrUnknownFormat));

  // ErrUndetected counts as ErrUnknownFormat, while ErrUnsupportedCodec counts as ErrNotSupported.
  // Neither one matches the other's sentinel.
  const Error undetected = MakeError<ErrUndetected>("x.bin", "00 01");
  EXPECT_TRUE(Is(undetected, ErrUnknownFormat));
  EXPECT_FALSE(Is(undetected, ErrNotSupported));

  ErrBombLimit bomb;
  bomb.Limit = "entries";
  const Error b = MakeError<ErrBombLimit>(bomb);
  // A bomb-limit error matches none of these seven sentinels.
  for (const Error* sentinel : {&ErrUnknownFormat, &ErrNotSupported, &ErrNeedsSeek, &ErrPasswordRequired,
                                &ErrWrongPassword, &ErrCorrupt, &ErrMissingVolume}) {
    EXPECT_FALSE(Is(b, *sentinel)) << sentinel->Message();
  }
}

TEST(ArchiveErrorsTest, BombLimitTexts) {
  ErrBombLimit ratio;
  ratio.Limit = "ratio";
  ratio.Ratio = 1234.6;
  ratio.MaxRatio = 200;
  // A ratio of 1234.6 is printed rounded to 1235.
  EXPECT_EQ(ratio.Message(), "archive: 압축비 상한 초과 (1235:1 > 200:1) — 압축 폭탄 가능성");

  ErrBombLimit entries;
  entries.Limit = "entries";
  entries.Actual = 600000;
  entries.Max = 500000;
  EXPECT_EQ(entries.Message(), "archive: entries 상한 초과 (600000 > 500000) — 압축 폭탄 가능성");
}

TEST(ArchiveErrorsTest, ErrorActionText) {
  EXPECT_EQ(ToString(ErrorAction::kAbort), "abort");
  EXPECT_EQ(ToString(ErrorAction::kSkip), "skip");
  EXPECT_EQ(ToString(ErrorAction::kRetry), "retry");
  // A value outside the enum prints as its number inside ErrorAction(...).
  EXPECT_EQ(ToString(static_cast<ErrorAction>(5)), "ErrorAction(5)");
}

}  // namespace
}  // namespace qv::archive
