/*
 * Checks the user-facing texts built from extract, verify and update results: the one-line
 * notices, the first-errors summary, and the outcomes with a title, three lines, a Keep flag and
 * an exit code. Each test builds results through small factories that set only the fields it
 * needs, feeds them with an optional error to the text function, and compares the output with
 * exact expected strings. Across the cases a clean run exits 0, damage or partial work exits 1, a
 * failure exits 3 and a cancel exits 130. Counts in the expected strings carry thousands
 * separators, as 1234 becomes "1,234".
 */
#include "quorvelin/list_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/errors.h"
#include "base/context.h"

namespace qv::quorvelin {
namespace {

// Compares the six fields one at a time, so a mismatch reports which field differs.
void expectOutcome(const outcome& got, const outcome& want) {
  EXPECT_EQ(got.Title, want.Title);
  EXPECT_EQ(got.Line1, want.Line1);
  EXPECT_EQ(got.Line2, want.Line2);
  EXPECT_EQ(got.Line3, want.Line3);
  EXPECT_EQ(got.Keep, want.Keep);
  EXPECT_EQ(got.Exit, want.Exit);
}

// Only the root and the counts are set; every other field keeps its default, so Canceled and
// Errors start empty.
app::ExtractResult Extracted(std::string root, int files, int skipped = 0, int failed = 0) {
  app::ExtractResult r;
  r.Root = std::move(root);
  r.Files = files;
  r.Skipped = skipped;
  r.Failed = failed;
  return r;
}

TEST(ExtractNotice, Table) {
  // With Canceled set the notice speaks only of the cancel, whatever the three files counted.
  app::ExtractResult canceled = Extracted("C:\\x", 3);
  canceled.Canceled = true;
  // Every member refused the password: 2 recorded, 10 beyond the record.
  app::ExtractResult locked = Extracted("C:\\out", 0, 0, 12);
  // The two recorded errors plus MoreErrors 10 give 12, the same as Failed, and the expected text
  // names 12 password failures.
  locked.Errors.emplace_back("a.txt", "extract", Errorf("%w: AES 확인값이 맞지 않는다", archive::ErrWrongPassword));
  locked.Errors.emplace_back("b.txt", "extract", Errorf("%w: AES 확인값이 맞지 않는다", archive::ErrWrongPassword));
  locked.MoreErrors = 10;
  // When selected is 0 the expected sentence has no "고른 항목" part; with 3 or 1,200 it does.
  const struct {
    int selected;
    app::ExtractResult r;
    const char* want;
  } cases[] = {
      {2, canceled, "풀기를 취소했습니다. 이 실행에서 푼 파일은 지웠습니다."},
      {0, Extracted("", 0), ""},
      {0, Extracted("C:\\out", 1234), "파일 1,234개를 C:\\out 에 풀었습니다."},
      {3, Extracted("C:\\out", 3), "고른 항목 3개에서 파일 3개를 C:\\out 에 풀었습니다."},
      {1200, Extracted("/o", 1000, 150, 50),
       "고른 항목 1,200개에서 파일 1,000개를 /o 에 풀었습니다. 건너뜀 150개, 실패 50개입니다."},
      {0, locked,
       "파일을 하나도 풀지 못했습니다. 건너뜀 0개, 실패 12개입니다. 암호가 맞지 않아 풀지 못한 항목은 12개입니다."},
  };
  for (const auto& c : cases) {
    // Labels any failure with the expected text of its case.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(extractNotice(c.selected, c.r), c.want);
  }
}

// Each path sits under "dir/sub/", so the expected summaries show that firstErrors keeps only the
// base name.
std::vector<archive::ErrEntry> Damaged(int n) {
  std::vector<archive::ErrEntry> out;
  for (int i = 0; i < n; ++i) out.emplace_back("dir/sub/f" + std::to_string(i) + ".bin", "test", NewError("crc"));
  return out;
}

TEST(FirstErrors, NamesTwoAndCountsTheRest) {
  EXPECT_EQ(firstErrors({}), "");
  EXPECT_EQ(firstErrors(Damaged(1)), "f0.bin");
  EXPECT_EQ(firstErrors(Damaged(2)), "f0.bin, f1.bin");
  // At most two names are given, then the rest as a count: 5 entries give "외 3개".
  EXPECT_EQ(firstErrors(Damaged(5)), "f0.bin, f1.bin 외 3개");
  std::vector<archive::ErrEntry> windows;
  windows.emplace_back("a\\b\\a.txt", "test", NewError("x"));
  windows.emplace_back("b.txt", "test", NewError("x"));
  windows.emplace_back("c.txt", "test", NewError("x"));
  // Backslashes also split the path, so "a\\b\\a.txt" shows as "a.txt".
  EXPECT_EQ(firstErrors(windows), "a.txt, b.txt 외 1개");
}

TEST(VerifyTexts, NoticesAndOutcomes) {
  app::VerifyResult none;
  // An empty result with no error gives no notice.
  EXPECT_EQ(verifyNotice(Error(), none), "");

  app::VerifyResult good;
  // OK equals Items, which the texts call "all fine"; 1536 bytes is 1536 / 1024 = 1.5, shown as
  // "1.5 KB".
  good.Items = good.OK = 1500;
  good.Bytes = 1536;
  EXPECT_EQ(verifyNotice(Error(), good), "검사했습니다. 항목 1,500개(1.5 KB) 모두 이상이 없습니다.");
  outcome o = verifyOutcome("a.zip", Error(), good);
  EXPECT_EQ(o.Title, "완료 · a.zip");
  EXPECT_EQ(o.Line1, "1,500개 항목 모두 이상이 없습니다.");
  EXPECT_EQ(o.Line2, "1.5 KB 를 풀어서 확인했습니다.");
  EXPECT_FALSE(o.Keep);
  EXPECT_EQ(o.Exit, 0);

  // 5 of 1,000 damaged, 2 more failures than were recorded.
  app::VerifyResult bad;
  bad.Items = 1000;
  bad.OK = 995;
  bad.Failed = 5;
  bad.Errors = Damaged(5);
  bad.MoreErrors = 2;
  // Line2 reuses the first-errors summary; Line3 counts the 995 OK items and notes the 2 errors
  // beyond the record; the result is kept with exit 1.
  EXPECT_EQ(verifyNotice(Error(), bad), "검사했습니다. 항목 1,000개 중 5개가 손상되었습니다.");
  o = verifyOutcome("a.zip", Error(), bad);
  EXPECT_EQ(o.Title, "손상된 항목이 있습니다 · a.zip");
  EXPECT_EQ(o.Line1, "1,000개 항목 중 5개가 손상되었습니다.");
  EXPECT_EQ(o.Line2, "f0.bin, f1.bin 외 3개");
  EXPECT_EQ(o.Line3, "나머지 995개는 이상이 없습니다 (오류 2건은 표시하지 않았습니다)");
  EXPECT_TRUE(o.Keep);
  EXPECT_EQ(o.Exit, 1);
  // Files a cut stream's check never covered are not told as sound.
  app::VerifyResult cut = bad;
  // Of the 995 remaining, the 990 marked Unchecked are reported as unconfirmed because the stream
  // was cut, not as sound.
  cut.Unchecked = 990;
  EXPECT_EQ(verifyOutcome("a.tar.gz", Error(), cut).Line3,
            "나머지 995개 중 990개는 압축 스트림이 잘려 검사로 확인하지 못했습니다 (오류 2건은 표시하지 않았습니다)");

  // A cancel is recognised through its wrapping; any other error fails.
  o = verifyOutcome("a.zip", Errorf("읽는 중: %w", ErrContextCanceled), bad);
  EXPECT_EQ(o.Title, "취소함 · a.zip");
  EXPECT_EQ(o.Line1, "검사를 취소했습니다.");
  EXPECT_FALSE(o.Keep);
  EXPECT_EQ(o.Exit, 130);
  // Any other error gives the failure title, the error message as Line2, Keep and exit 3.
  o = verifyOutcome("a.zip", NewError("망가진 헤더"), none);
  EXPECT_EQ(o.Title, "실패 · a.zip");
  EXPECT_EQ(o.Line1, "검사하지 못했습니다.");
  EXPECT_EQ(o.Line2, "망가진 헤더");
  EXPECT_TRUE(o.Keep);
  EXPECT_EQ(o.Exit, 3);
}

// Pairs each path with its cause as a "test" entry, so one list can mix password, corrupt and
// cancel errors.
std::vector<archive::ErrEntry> Failed(const std::vector<std::pair<std::string, Error>>& members) {
  std::vector<archive::ErrEntry> out;
  for (const auto& [path, cause] : members) out.emplace_back(path, "test", cause);
  return out;
}

// A test that met a wrong password or a cancel: the members it could not
// read for either reason are never counted as damaged.
TEST(VerifyTexts, PasswordAndCancelAreNoDamage) {
  // Each cause is wrapped with %w, so the texts must find the sentinel inside the wrapping.
  const Error wrong = Errorf("%w: AES 확인값이 맞지 않는다", archive::ErrWrongPassword);
  const Error crc = Errorf("%w: CRC 불일치", archive::ErrCorrupt);
  const Error cut = Errorf("읽는 중: %w", ErrContextCanceled);
  // No member is damaged here, so Line3 says so with 0 sound items while the result is still kept
  // with exit 1.
  app::VerifyResult locked;  // 3 members, all refused the password
  locked.Items = 3;
  locked.Failed = 3;
  locked.Errors = Failed({{"d/a.txt", wrong}, {"b.txt", wrong}, {"c.txt", wrong}});
  // Failed is 3 but only y.bin is corrupt, so the damage count is 1 and the other 2 are reported
  // as password failures.
  app::VerifyResult mixed;  // 10 members: 1 damaged, 2 refused the password
  mixed.Items = 10;
  mixed.OK = 7;
  mixed.Failed = 3;
  mixed.Errors = Failed({{"x.bin", wrong}, {"y.bin", crc}, {"z.bin", wrong}});
  // Checked items are OK plus damaged, 2 + 1 = 3 of 5; the member cut by the cancel does not count
  // as checked.
  app::VerifyResult stopped;  // 5 members: 2 sound, 1 damaged, 1 cut short by the cancel, 1 never reached
  stopped.Items = 5;
  stopped.OK = 2;
  stopped.Failed = 2;
  stopped.Errors = Failed({{"c.bin", crc}, {"d.bin", cut}});
  // The only failure is the cancel, so 0 of 1 is checked and Line3 stays empty.
  app::VerifyResult stopped_clean;
  stopped_clean.Items = 1;
  stopped_clean.Failed = 1;
  stopped_clean.Errors = Failed({{"big.bin", cut}});
  const Error canceled = Errorf("검사: %w", ErrContextCanceled);
  const struct {
    const char* why;
    Error err;
    app::VerifyResult r;
    outcome want;
    const char* notice;
  } cases[] = {
      {"every member refused the password",
       Error(),
       locked,
       {"암호가 맞지 않습니다 · a.zip", "3개 항목 중 3개는 암호가 맞지 않아 검사하지 못했습니다.",
        "a.txt, b.txt 외 1개", "손상된 항목은 없습니다 · 이상이 없는 항목 0개", true, 1},
       "검사했습니다. 암호가 맞지 않아 검사하지 못한 항목은 3개입니다."},
      {"damage beside members the password did not open",
       Error(),
       mixed,
       {"손상된 항목이 있습니다 · a.zip", "10개 항목 중 1개가 손상되었습니다.", "y.bin",
        "나머지 7개는 이상이 없습니다 · 암호가 맞지 않아 검사하지 못한 항목 2개", true, 1},
       "검사했습니다. 항목 10개 중 1개가 손상되었습니다. 암호가 맞지 않아 검사하지 못한 항목은 2개입니다."},
      {"cancelled after some damage",
       canceled,
       stopped,
       {"취소함 · a.zip", "검사를 취소했습니다.", "항목 5개 중 3개를 검사했습니다.", "그중 1개가 손상되었습니다.",
        false, 130},
       "검사를 취소했습니다. 항목 5개 중 3개를 검사했습니다. 그중 1개가 손상되었습니다."},
      {"cancelled inside the only member",
       canceled,
       stopped_clean,
       {"취소함 · a.zip", "검사를 취소했습니다.", "항목 1개 중 0개를 검사했습니다.", "", false, 130},
       "검사를 취소했습니다. 항목 1개 중 0개를 검사했습니다."},
      {"a failure in the window's words",
       Errorf("zip: %w: 중앙 디렉터리가 없다", archive::ErrCorrupt),
       {},
       {"실패 · a.zip", "검사하지 못했습니다.", "손상된 아카이브: 중앙 디렉터리가 없다", "", true, 3},
       ""},
  };
  // In the last case the "zip: " prefix of the error is dropped and the corrupt sentinel shows as
  // "손상된 아카이브"; its empty result gives no notice.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expectOutcome(verifyOutcome("a.zip", c.err, c.r), c.want);
    EXPECT_EQ(verifyNotice(c.err, c.r), c.notice);
  }
}

// Path is always "/x/a.zip"; the unwritten case clears it, and the expected notice is then empty
// even though counts are set.
app::UpdateResult Updated(int added, int replaced, int removed, int failed = 0) {
  app::UpdateResult r;
  r.Path = "/x/a.zip";
  r.Added = added;
  r.Replaced = replaced;
  r.Removed = removed;
  r.Failed = failed;
  return r;
}

// Replaced alone, with nothing added or removed, expects no notice; a nonzero Failed appends "실패
// N개입니다", 1000 as "1,000".
TEST(UpdateNotice, SevenCasesAndTheFailedCount) {
  app::UpdateResult canceled = Updated(3, 0, 0);
  canceled.Canceled = true;
  app::UpdateResult unwritten = Updated(3, 0, 2);
  unwritten.Path.clear();
  const struct {
    app::UpdateResult r;
    const char* want;
  } cases[] = {
      {canceled, "갱신을 취소했습니다. 아카이브는 그대로입니다."},
      {unwritten, ""},
      {Updated(1200, 0, 3), "항목 3개를 지우고 1,200개를 담았습니다."},
      {Updated(0, 0, 1500), "항목 1,500개를 지웠습니다."},
      {Updated(0, 4, 0), ""},
      {Updated(3, 0, 0), "항목 3개를 담았습니다."},
      {Updated(5, 2, 0), "항목 5개를 담았습니다(2개는 같은 이름을 바꿨습니다)."},
      {Updated(0, 0, 2, 1), "항목 2개를 지웠습니다. 실패 1개입니다."},
      {Updated(2, 0, 1, 1), "항목 1개를 지우고 2개를 담았습니다. 실패 1개입니다."},
      {Updated(3, 0, 0, 1000), "항목 3개를 담았습니다. 실패 1,000개입니다."},
      {Updated(5, 2, 0, 1), "항목 5개를 담았습니다(2개는 같은 이름을 바꿨습니다). 실패 1개입니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(updateNotice(c.r), c.want);
  }
}

TEST(UpdateOutcome, Table) {
  app::UpdateResult canceled = Updated(3, 0, 0);
  canceled.Canceled = true;
  // Failed 2 with Skipped 1 and MoreErrors 4 gives the partial title, kept with exit 1.
  app::UpdateResult partial = Updated(3, 0, 0, 2);
  partial.Skipped = 1;
  partial.MoreErrors = 4;
  app::UpdateResult done = Updated(3, 1, 0);
  // 1536 bytes again shows as "1.5 KB" in Line2.
  done.ArchiveSize = 1536;
  app::UpdateResult noted = done;
  // A FileNote fills Line3 and keeps the window although the exit code stays 0.
  noted.FileNote = "옛 아카이브 파일의 ACL을(를) 새 파일에 옮기지 못했다 (그 대신 그룹 권한을 없앴다)";
  // The read-back test failed after the commit: the archive is the new one.
  app::UpdateResult rewritten = Updated(3, 0, 0);
  rewritten.ArchiveSize = 2048;
  const Error testFailed = NewError("검사에서 손상된 항목 1개");
  const struct {
    const char* why;
    app::UpdateResult r;
    Error err;
    outcome want;
  } cases[] = {
      {"cancelled", canceled, Error(),
       {"취소함 · a.zip", "취소했습니다.", "아카이브는 손대지 않았습니다.", "", false, 130}},
      {"refused", Updated(0, 0, 0), NewError("포맷을 쓸 수 없다"),
       {"실패 · a.zip", "갱신하지 못했습니다.", "포맷을 쓸 수 없다", "아카이브는 손대지 않았습니다.", true, 3}},
      {"rewritten, test failed", rewritten, testFailed,
       {"실패 · a.zip", "새로 쓴 아카이브를 다시 읽어서 검사하지 못했습니다.", "검사에서 손상된 항목 1개",
        "아카이브는 이미 새로 썼습니다. 내용을 확인하세요.", true, 3}},
      {"partial", partial, Error(),
       {"일부만 갱신했습니다 · a.zip", "항목 3개를 담았습니다. 실패 2개입니다.",
        "건너뜀 1개, 실패 2개 (오류 4건은 표시하지 않았습니다)", "", true, 1}},
      {"done", done, Error(),
       {"완료 · a.zip", "항목 3개를 담았습니다(1개는 같은 이름을 바꿨습니다).", "아카이브 크기 1.5 KB", "", false, 0}},
      {"done, but the file lost part of its access: the window stays with the note", noted, Error(),
       {"완료 · a.zip", "항목 3개를 담았습니다(1개는 같은 이름을 바꿨습니다).", "아카이브 크기 1.5 KB",
        "옛 아카이브 파일의 ACL을(를) 새 파일에 옮기지 못했다 (그 대신 그룹 권한을 없앴다)", true, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expectOutcome(updateOutcome("a.zip", c.err, c.r), c.want);
  }
}

}  // namespace
}  // namespace qv::quorvelin
