/*
 * Checks the texts and exit codes built for finished extractions, archive creations and batches.
 * Each builder takes a result struct and an optional error and returns an outcome: a title, three
 * lines, a Keep flag and an exit code. Fixtures come from small helpers and are compared field by
 * field under a SCOPED_TRACE naming the case. Across these cases a cancel gives exit 130, an error
 * 3, a partial result 1 and success 0.
 */
#include "quorvelin/outcome_texts.h"

#include <gtest/gtest.h>

#include "archive/errors.h"
#include "base/error.h"

namespace qv::quorvelin {
namespace {

// Compares the six fields separately so a failure names the one that differs.
void expectOutcome(const outcome& got, const outcome& want) {
  EXPECT_EQ(got.Title, want.Title);
  EXPECT_EQ(got.Line1, want.Line1);
  EXPECT_EQ(got.Line2, want.Line2);
  EXPECT_EQ(got.Line3, want.Line3);
  EXPECT_EQ(got.Keep, want.Keep);
  EXPECT_EQ(got.Exit, want.Exit);
}

// Builds an extraction result rooted at /out/a; skipped, failed and MoreErrors default to zero.
app::ExtractResult extracted(int files, int dirs, int64_t bytes, int skipped = 0, int failed = 0, int more = 0) {
  app::ExtractResult r;
  r.Root = "/out/a";
  r.Files = files;
  r.Dirs = dirs;
  r.Bytes = bytes;
  r.Skipped = skipped;
  r.Failed = failed;
  r.MoreErrors = more;
  return r;
}

// In these cases Canceled beats an error, and an error beats the counts. A result with no file
// written but some failures reads as a failure even without an error.
TEST(OutcomeTexts, Extraction) {
  const Error boom = NewError("망가진 아카이브");
  app::ExtractResult canceled = extracted(1, 0, 10);
  canceled.Canceled = true;
  app::ExtractResult noted = extracted(2, 1, 2048);
  noted.RootNote = "최상위 항목이 하나라서 바로 풀었습니다";
  app::ExtractResult unrooted;
  app::ExtractResult cut = extracted(3, 0, 3072, 0, 1);
  cut.Unchecked = 3;
  // A wrong password: nothing written; then the same beside one file that
  // was stored without encryption.
  const Error wrong = Errorf("%w: AES 확인값이 맞지 않는다", archive::ErrWrongPassword);
  app::ExtractResult locked = extracted(0, 1, 0, 0, 12, 10);
  locked.Errors.emplace_back("d/a.txt", "extract", wrong);
  locked.Errors.emplace_back("b.txt", "extract", wrong);
  app::ExtractResult half_locked = locked;
  half_locked.Files = 1;
  half_locked.Bytes = 10;
  app::ExtractResult damaged = extracted(0, 0, 0, 0, 1);
  damaged.Errors.emplace_back("c.bin", "extract", Errorf("zip: %w: CRC 불일치", archive::ErrCorrupt));
  const struct {
    const char* why;
    app::ExtractResult r;
    Error err;
    outcome want;
  } cases[] = {
      {"cancelled wins over an error",
       canceled,
       boom,
       {"취소함 · a.zip", "취소했습니다.", "이 실행에서 푼 파일은 지웠습니다.", "원래 있던 파일은 건드리지 않았습니다.",
        false, 130}},
      {"error", unrooted, boom, {"실패 · a.zip", "풀지 못했습니다.", "망가진 아카이브", "", true, 3}},
      {"partial, with the errors not kept",
       extracted(3, 1, 1536, 2, 150, 50),
       Error(),
       {"일부만 풀었습니다 · a.zip", "/out/a 에 풀었습니다", "파일 3개, 폴더 1개, 1.5 KB",
        "건너뜀 2개, 실패 150개 (오류 50건은 표시하지 않았습니다)", true, 1}},
      {"partial, with files no check covers", cut, Error(),
       {"일부만 풀었습니다 · a.zip", "/out/a 에 풀었습니다", "파일 3개, 폴더 0개, 3.0 KB",
        "건너뜀 0개, 실패 1개, 검사로 확인하지 못한 파일 3개", true, 1}},
      {"done, with the root's note",
       noted,
       Error(),
       {"완료 · a.zip", "/out/a 에 풀었습니다", "파일 2개, 폴더 1개, 2.0 KB", "최상위 항목이 하나라서 바로 풀었습니다",
        false, 0}},
      {"done without a root", unrooted, Error(), {"완료 · a.zip", "", "파일 0개, 폴더 0개, 0 B", "", false, 0}},
      {"no file written is a failure, and the password is named",
       locked,
       Error(),
       {"실패 · a.zip", "파일을 하나도 풀지 못했습니다.",
        "건너뜀 0개, 실패 12개 (오류 10건은 표시하지 않았습니다) · 암호가 맞지 않아 풀지 못한 항목 12개",
        "d/a.txt: 암호가 맞지 않습니다.", true, 3}},
      {"partly written, the password named",
       half_locked,
       Error(),
       {"일부만 풀었습니다 · a.zip", "/out/a 에 풀었습니다", "파일 1개, 폴더 1개, 10 B",
        "건너뜀 0개, 실패 12개 (오류 10건은 표시하지 않았습니다) · 암호가 맞지 않아 풀지 못한 항목 12개", true, 1}},
      {"nothing written for damage: its first account",
       damaged,
       Error(),
       {"실패 · a.zip", "파일을 하나도 풀지 못했습니다.", "건너뜀 0개, 실패 1개", "c.bin: 손상된 아카이브: CRC 불일치",
        true, 3}},
      {"an error in the window's words",
       unrooted,
       Errorf("%w: 이 7z 는 파일명까지 암호화되어 있다 — `-p=<암호>` 또는 `--password-file` 로 암호를 준다",
              archive::ErrPasswordRequired),
       {"실패 · a.zip", "풀지 못했습니다.",
        "이 아카이브는 암호로 보호되어 있습니다. 탐색기에서 '다온함으로 열기'로 목록 창을 열면 암호를 물어봅니다.", "",
        true, 3}},
  };
  // SCOPED_TRACE tags every mismatch with the case's why string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expectOutcome(extractOutcome("a.zip", c.r, c.err), c.want);
  }
}

// Builds a creation result writing /out/a.zip from the given input size to the given archive size.
app::CreateResult created(int files, int64_t bytes, int64_t archiveSize) {
  app::CreateResult r;
  r.Path = "/out/a.zip";
  r.Files = files;
  r.Bytes = bytes;
  r.ArchiveSize = archiveSize;
  return r;
}

TEST(OutcomeTexts, Creation) {
  const Error boom = NewError("쓸 수 없습니다");
  // Canceled with a nonzero ArchiveSize is expected to read as done, kept, exit 0. Canceled with
  // size 0 reads as cancelled, exit 130.
  app::CreateResult testCanceled = created(2, 2000, 500);
  testCanceled.Canceled = true;
  app::CreateResult canceled = created(2, 2000, 0);
  canceled.Canceled = true;
  app::CreateResult partial = created(1, 1000, 1200);
  partial.Skipped = 1;
  app::CreateResult tested = created(1234, 1024 * 1024, 512 * 1024);
  tested.Tested = true;
  const struct {
    const char* why;
    app::CreateResult r;
    Error err;
    outcome want;
  } cases[] = {
      {"cancelled during the read-back test: the archive stands", testCanceled, Error(),
       {"완료 · a.zip", "/out/a.zip", "파일 2개, 2.0 KB → 500 B (75% 줄었습니다)",
        "검사를 취소해서 무결성 검사는 하지 않았습니다.", true, 0}},
      {"cancelled", canceled, Error(),
       {"취소함 · a.zip", "취소했습니다.", "만들다 만 아카이브는 지웠습니다.", "", false, 130}},
      {"error", created(0, 0, 0), boom, {"실패 · a.zip", "만들지 못했습니다.", "쓸 수 없습니다", "", true, 3}},
      {"partial, archive larger than its input", partial, Error(),
       {"일부만 담았습니다 · a.zip", "/out/a.zip", "파일 1개, 1000 B → 1.2 KB (-20% 줄었습니다)", "건너뜀 1개, 실패 0개",
        true, 1}},
      {"done and tested", tested, Error(),
       {"완료 · a.zip", "/out/a.zip", "파일 1,234개, 1.0 MB → 512.0 KB (50% 줄었습니다)",
        "다시 읽어서 검사했고 이상이 없습니다.", false, 0}},
      {"done, empty input: no saving to divide", created(0, 0, 22), Error(),
       {"완료 · a.zip", "/out/a.zip", "파일 0개, 0 B → 22 B (0% 줄었습니다)", "", false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expectOutcome(createOutcome("a.zip", c.r, c.err), c.want);
  }
}

// Zero and negative counts give an empty string. Other counts are comma-grouped inside a note that
// begins with a space.
TEST(OutcomeTexts, MoreErrors) {
  EXPECT_EQ(moreErrors(0), "");
  EXPECT_EQ(moreErrors(-3), "");
  EXPECT_EQ(moreErrors(1500), " (오류 1,500건은 표시하지 않았습니다)");
}

// A finished single outcome whose Line1 carries the root; Batch counts it as a success and
// compares roots through it.
outcome ok(std::string line1) { return {"완료 · x", std::move(line1), "", "", false, 0}; }

// A Line1 shared by every success becomes the batch's Line2. The reason line takes the first
// outcome that is not done: its title joined to its Line3, or to its Line2 when Line3 is empty. A
// batch with failures exits 1 even when every job failed.
TEST(OutcomeTexts, Batch) {
  const outcome failed{"실패 · b.zip", "풀지 못했습니다.", "망가진 아카이브", "", true, 3};
  const outcome partial{"일부만 풀었습니다 · c.zip", "/out", "파일 1개, 폴더 0개, 1 B", "건너뜀 1개, 실패 0개", true, 1};
  const outcome partialNoLine3{"일부만 풀었습니다 · c.zip", "/out", "파일 1개, 폴더 0개, 1 B", "", true, 1};
  const outcome canceled{"취소함 · c.zip", "취소했습니다.", "", "", false, 130};
  // Expected after a cancel: counts only successes, keeps the window, exits 130.
  const outcome canceledRow{"취소함 · 아카이브 3개", "3개 중 1개를 마치고 취소했습니다.",
                            "취소한 아카이브에서 푼 파일은 지웠습니다.", "이미 마친 것은 그대로 있습니다.", true, 130};
  const struct {
    const char* why;
    std::vector<outcome> outcomes;
    // Whether the batch's context was cancelled, apart from whether any outcome is itself a
    // cancellation.
    bool contextCanceled;
    outcome want;
  } cases[] = {
      {"all done with one shared root", {ok("/out"), ok("/out"), ok("/out")}, false,
       {"완료 · 아카이브 3개", "3개를 모두 마쳤습니다.", "/out", "", false, 0}},
      {"all done with different roots", {ok("/a"), ok("/b"), ok("/a")}, false,
       {"완료 · 아카이브 3개", "3개를 모두 마쳤습니다.", "", "", false, 0}},
      {"the second of three failed", {ok("/a"), failed, ok("/a")}, false,
       {"3개 중 2개만 마쳤습니다 · 아카이브 3개", "성공 2개, 일부만 0개, 실패 1개", "실패 · b.zip · 망가진 아카이브",
        "실패한 것만 다시 시도하면 됩니다.", true, 1}},
      {"a partial job gives its skip line as the reason", {ok("/a"), partial, failed}, false,
       {"3개 중 1개만 마쳤습니다 · 아카이브 3개", "성공 1개, 일부만 1개, 실패 1개",
        "일부만 풀었습니다 · c.zip · 건너뜀 1개, 실패 0개", "실패한 것만 다시 시도하면 됩니다.", true, 1}},
      {"a partial job without a skip line gives its second line", {partialNoLine3, ok("/a"), ok("/a")}, false,
       {"3개 중 2개만 마쳤습니다 · 아카이브 3개", "성공 2개, 일부만 1개, 실패 0개",
        "일부만 풀었습니다 · c.zip · 파일 1개, 폴더 0개, 1 B", "실패한 것만 다시 시도하면 됩니다.", true, 1}},
      {"every job failed: still exit 1", {failed, failed, failed}, false,
       {"3개 중 0개만 마쳤습니다 · 아카이브 3개", "성공 0개, 일부만 0개, 실패 3개", "실패 · b.zip · 망가진 아카이브",
        "실패한 것만 다시 시도하면 됩니다.", true, 1}},
      {"cancelled in the second job", {ok("/a"), canceled}, true, canceledRow},
      {"cancelled after a failure: the cancel wins", {failed, canceled}, true,
       {"취소함 · 아카이브 3개", "3개 중 0개를 마치고 취소했습니다.", "취소한 아카이브에서 푼 파일은 지웠습니다.",
        "이미 마친 것은 그대로 있습니다.", true, 130}},
      // The running job passed its last check before the cancel: none of
      // the outcomes is a cancellation, but the third job never ran.
      {"cancelled between jobs", {ok("/a")}, true, canceledRow},
      {"cancelled too late to matter: every job ran", {ok("/a"), ok("/a"), ok("/a")}, true,
       {"완료 · 아카이브 3개", "3개를 모두 마쳤습니다.", "/a", "", false, 0}},
  };
  // The total passed is always 3. Fewer outcomes under a cancelled context read as a cancel; all
  // three read as done despite the context.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expectOutcome(batchOutcome("아카이브 3개", 3, c.outcomes, c.contextCanceled), c.want);
  }
}

}  // namespace
}  // namespace qv::quorvelin
