/*
 * Checks the app layer's option defaults, the figures and flags derived on result records, the
 * capped error list, the engine's error texts and wrapping, and which fields of ExtractOptions
 * reach archive::ReadOptions. Each test starts from a default or zero record and asserts it field
 * by field, so a change to a default has to be matched here.
 */
#include <gtest/gtest.h>

#include "app/engine_internal.h"
#include "app/numbered.h"
#include "app/options.h"
#include "app/results.h"

namespace qv::app {
namespace {

TEST(DefaultsTest, ExtractionDefaults) {
  const ExtractOptions o = DefaultExtractOptions();
  EXPECT_EQ(o.Layout, Layout::kSmart);
  EXPECT_EQ(o.OnConflict, Conflict::kAsk);
  EXPECT_EQ(o.OnError, archive::ErrorAction::kSkip);
  EXPECT_TRUE(o.MotW);
  EXPECT_TRUE(o.NormalizeNFC);
  EXPECT_EQ(o.Bomb.MaxTotalSize, 0);  // 90 % of the free space, not "no limit"
  EXPECT_EQ(o.Bomb.MaxRatio, 200.0);
  EXPECT_EQ(o.Bomb.MaxEntries, 500000);
  EXPECT_EQ(o.Bomb.MaxSingleFile, 0);
  // All switches that loosen a check or skip real writing start off, so a plain extraction is
  // guarded and writes to disk.
  EXPECT_FALSE(o.AllowBomb || o.Flat || o.KeepBroken || o.DryRun);
  EXPECT_TRUE(o.Dest.empty() && o.Select.empty() && o.SelectExact.empty() && o.Password.empty());
}

TEST(DefaultsTest, CreationAndUpdateDefaults) {
  const CreateOptions c = DefaultCreateOptions();
  EXPECT_TRUE(c.Recurse && c.FollowSymlinks && c.KeepAttrs && c.Test);
  EXPECT_FALSE(c.Overwrite || c.DryRun);
  EXPECT_EQ(c.OnError, archive::ErrorAction::kSkip);
  EXPECT_TRUE(c.Format.empty() && c.Codec.empty());
  EXPECT_EQ(c.Level, 0);

  const UpdateOptions u = DefaultUpdateOptions();
  EXPECT_TRUE(u.Recurse && u.FollowSymlinks && u.KeepAttrs && u.Test && u.Overwrite);
  EXPECT_EQ(u.OnError, archive::ErrorAction::kSkip);
  EXPECT_TRUE(u.Remove.empty() && u.RemoveExact.empty());

  const VerifyOptions v;  // a zero record stops at the first failure
  EXPECT_EQ(v.OnError, archive::ErrorAction::kAbort);
}

TEST(ResultsTest, RatioAndPartial) {
  struct Case {
    int64_t archive, bytes;
    double want;
  };
  // Ratio is the share saved, 1 - ArchiveSize/Bytes: 250 of 1000 gives 0.75. A zero or negative
  // value on either side gives 0, not a division by zero or a negative share.
  for (const Case& c : {Case{250, 1000, 0.75}, Case{250, 0, 0}, Case{0, 1000, 0}, Case{-1, 1000, 0}}) {
    CreateResult r;
    r.ArchiveSize = c.archive;
    r.Bytes = c.bytes;
    EXPECT_DOUBLE_EQ(r.Ratio(), c.want) << c.archive << "/" << c.bytes;
  }

  ExtractResult extract;
  EXPECT_FALSE(extract.Partial());
  // One skipped entry is enough to make an extraction partial.
  extract.Skipped = 1;
  EXPECT_TRUE(extract.Partial());

  VerifyResult verify;
  verify.Skipped = 3;  // skips do not make a test partial
  EXPECT_FALSE(verify.Partial());
  verify.Failed = 1;
  EXPECT_TRUE(verify.Partial());

  UpdateResult update;
  // For an update, one failure is enough to make the result partial.
  update.Failed = 1;
  EXPECT_TRUE(update.Partial());
}

TEST(ResultsTest, ErrorListKeepsTheFirstHundred) {
  std::vector<archive::ErrEntry> list;
  int more = 0;
  // keepError appends until the list holds 100 entries and then only counts. The 101st error
  // (e100) is not stored and leaves more at 1.
  for (int i = 0; i < 101; ++i) detail::keepError(list, more, archive::ErrEntry(Numbered("e", i), "extract", {}));
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().Path, "e0");
  EXPECT_EQ(list.back().Path, "e99");
  EXPECT_EQ(more, 1);
}

TEST(ResultsTest, EngineErrorTexts) {
  EXPECT_EQ(ErrNoInput.Message(), "압축할 항목이 없다");
  EXPECT_EQ(ErrNothingToDo.Message(), "아카이브에서 바뀌는 것이 없다");
  // %w wraps ErrNothingToDo, so Is still finds it under the added text, while an unrelated
  // sentinel does not match.
  const Error wrapped = Errorf("%w: 지울 것을 찾지 못했다 (아카이브 항목 %d개)", ErrNothingToDo, 3);
  EXPECT_TRUE(Is(wrapped, ErrNothingToDo));
  EXPECT_FALSE(Is(wrapped, ErrNoInput));
}

TEST(ResultsTest, ReadOptionsCarryOnlyPasswordAndEncoding) {
  ExtractOptions o = DefaultExtractOptions();
  o.Password = Secret("pw");
  o.NameEncoding = "cp949";
  o.Threads = 7;
  o.MemoryBudget = 99;
  o.Progress = std::make_shared<archive::ProgressChan>(1);
  // readOptions carries over only the password and the name encoding. Threads, memory budget and
  // progress channel come back at zero or null, and OnError is left unset.
  const archive::ReadOptions r = detail::readOptions(o);
  EXPECT_EQ(r.Password.view(), "pw");
  EXPECT_EQ(r.NameEncoding, "cp949");
  EXPECT_EQ(r.Threads, 0);
  EXPECT_EQ(r.MemoryBudget, 0);
  EXPECT_EQ(r.Progress, nullptr);
  EXPECT_FALSE(r.OnError);
}

}  // namespace
}  // namespace qv::app
