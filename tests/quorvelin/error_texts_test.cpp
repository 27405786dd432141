/*
 * Tests errorText, which turns a wrapped error chain into one line for a window, and tallyFailures
 * with passwordRefused, which sort per-member failures by cause. errorText drops the component
 * prefixes before an explanation and swaps known sentinel errors for window texts. It renders
 * system failures by their kind with the path, or by their code alone when the kind is unknown. A
 * member's name is kept even when it looks like a component prefix. The tally spreads unrecorded
 * failures over the causes of the recorded ones.
 */
#include "quorvelin/error_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/io.h"

namespace qv::quorvelin {
namespace {

// Wraps a SysError of the given operation, path, code, kind and system text as an Error.
Error Sys(std::string op, std::string path, int code, SysError::Kind kind, std::string text) {
  return MakeError<SysError>(std::move(op), std::move(path), code, kind, std::move(text));
}

TEST(ErrorText, WrittenForAWindow) {
  using archive::ErrCorrupt;
  // Whenever ErrPasswordRequired is in the chain, the whole message becomes this text, and the
  // console remedy in the wrapped text is dropped.
  const std::string no_password =
      "이 아카이브는 암호로 보호되어 있습니다. 탐색기에서 '다온함으로 열기'로 목록 창을 열면 암호를 물어봅니다.";
  const struct {
    const char* why;
    Error err;
    std::string want;
  } cases[] = {
      {"no error", Error(), ""},
      {"component names before the explanation go", Errorf("zip: %w: 중앙 디렉터리가 없다", ErrCorrupt),
       "손상된 아카이브: 중앙 디렉터리가 없다"},
      {"a console remedy for names encrypted",
       Errorf("%w: 이 7z 는 파일명까지 암호화되어 있다 (7z AES-256) — `-p=<암호>` 또는 `--password-file` 로 암호를 준다",
              archive::ErrPasswordRequired),
       no_password},
      {"a member's wrong password, however wrapped",
       archive::NewEntryError("a.txt", "read", Errorf("%w: AES 확인값이 맞지 않는다", archive::ErrWrongPassword)),
       "암호가 맞지 않습니다."},
      {"a system failure by its kind, with its path",
       Errorf("vfs: 열 수 없다: %w", Sys("open", "C:\\x\\a.zip", 2, SysError::Kind::kNotExist, "File not found")),
       "열 수 없다: C:\\x\\a.zip: 파일이나 폴더를 찾을 수 없습니다"},
      {"a system failure of no known kind keeps only its code",
       Sys("write", "", 1117, SysError::Kind::kOther, "The request could not be performed"), "시스템 오류 (코드 1117)"},
      {"a member's name is the user's, even when it looks like a component",
       archive::NewEntryError("data", "crc", Errorf("%w: CRC 불일치 (기록 0000abcd, 실제 00001234)", ErrCorrupt)),
       "data: 손상된 아카이브: CRC 불일치 (기록 0000abcd, 실제 00001234)"},
      {"English texts of the shared values",
       Errorf("%w: 512 바이트 위치의 tar 헤더를 읽을 수 없다: %w", ErrCorrupt, io::ErrUnexpectedEOF),
       "손상된 아카이브: 512 바이트 위치의 tar 헤더를 읽을 수 없다: 데이터가 도중에 끝났습니다"},
      {"a cancel", Errorf("읽는 중: %w", ErrContextCanceled), "취소했습니다."},
      {"Korean words stay as they are", NewError("창을 만들지 못했다 (7z AES-256)"), "창을 만들지 못했다 (7z AES-256)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(errorText(c.err), c.want);
  }
}

// Turns each cause into a recorded member failure named m0, m1 and so on, with the operation
// "test".
std::vector<archive::ErrEntry> Failures(const std::vector<Error>& causes) {
  std::vector<archive::ErrEntry> out;
  for (size_t i = 0; i < causes.size(); ++i) out.emplace_back("m" + std::to_string(i), "test", causes[i]);
  return out;
}

// more counts failures that were not recorded. They join the wrong-password count when every
// recorded failure was a wrong password, and likewise for a missing password; otherwise they count
// as damage, even beside a cancel. For example, {wrong, damage} with 4 more gives 5 damaged and 1
// wrong password.
TEST(FailureTally, CountsEachCause) {
  const Error wrong = Errorf("%w: AES 확인값이 맞지 않는다", archive::ErrWrongPassword);
  const Error none = archive::ErrPasswordRequired;
  const Error damage = Errorf("%w: CRC 불일치", archive::ErrCorrupt);
  const Error cut = Errorf("읽는 중: %w", ErrContextCanceled);
  const struct {
    const char* why;
    std::vector<Error> causes;
    int more;
    int damaged, wrongPassword, noPassword, canceled;
    bool refused;
  } cases[] = {
      {"nothing failed", {}, 0, 0, 0, 0, 0, false},
      {"each cause apart", {wrong, damage, none, cut, wrong}, 0, 1, 2, 1, 1, true},
      {"unrecorded ones go with a wrong password that failed every recorded one", {wrong, wrong}, 5, 0, 7, 0, 0, true},
      {"and with a missing one", {none}, 3, 0, 0, 4, 0, false},
      {"else they are damage", {wrong, damage}, 4, 5, 1, 0, 0, true},
      {"a cancel among them leaves them damage", {cut}, 2, 2, 0, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The third argument is the total failure count, recorded plus unrecorded.
    const failureTally t = tallyFailures(Failures(c.causes), c.more, static_cast<int>(c.causes.size()) + c.more);
    EXPECT_EQ(t.damaged, c.damaged);
    EXPECT_EQ(t.wrongPassword, c.wrongPassword);
    EXPECT_EQ(t.noPassword, c.noPassword);
    EXPECT_EQ(t.canceled, c.canceled);
    // The damages and passwords lists hold only recorded members, so with the cancels they add up
    // to the recorded count.
    EXPECT_EQ(t.damages.size() + t.passwords.size() + static_cast<size_t>(t.canceled), c.causes.size());
    // The counts, unrecorded ones included, must add up to the total.
    EXPECT_EQ(t.damaged + t.password() + t.canceled, static_cast<int>(c.causes.size()) + c.more);
    // With no run error, any recorded wrong password means the password was refused.
    EXPECT_EQ(passwordRefused(Error(), Failures(c.causes)), c.refused);
  }
  // A run that failed as a whole for the password refused it too.
  EXPECT_TRUE(passwordRefused(Errorf("열기: %w", archive::ErrWrongPassword), {}));
  // A missing password is not a refused one.
  EXPECT_FALSE(passwordRefused(archive::ErrPasswordRequired, {}));
}

}  // namespace
}  // namespace qv::quorvelin
