/*
 * Checks how a Base turns an archive entry name into a path below its root: which names pass, how
 * each is rewritten and which notes record the rewrite, and which are refused, with what error and
 * message. Most cases join under kWinBase, so the entry rules are the Windows ones whatever the
 * host is. Other Bases add the NFC option, the trailing-dot allowance, per-platform length limits
 * or other root forms. Further tests cover the withinBase containment check and NewBase, which
 * resolves a root and takes the limits of the file system it is given.
 */
#include "vfs/safejoin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vfs/fault_fs.h"
#include "vfs/win_rules.h"

namespace qv::vfs {
namespace {

using Notes = std::vector<std::string>;

// Note a join records when it drops one leading separator, as the "/etc/x" and "\\x" cases expect;
// it names no segment.
const std::string kNoteLead = "선행 경로 구분자 제거";
// Note recorded when the NFC option changes a name; NormalizesToNFC expects it as the only note
// for a decomposed Hangul entry.
const std::string kNoteNFC = "유니코드 정규화(NFC) 적용";

// Expected per-segment note: the segment quoted, then the note text. The segment is quoted as
// written in the entry, before its rewrite.
std::string SegNote(const std::string& seg, const std::string& note) { return Sprintf("%q: %s", seg, note); }
// Note for a segment whose forbidden characters became underscores; there is one note per segment,
// however many characters were replaced.
std::string Forbidden(const std::string& seg) { return SegNote(seg, "사용할 수 없는 문자를 _ 로 치환"); }
// Note for a segment whose trailing run of dots and spaces became underscores.
std::string Trailing(const std::string& seg) { return SegNote(seg, "끝의 점/공백을 _ 로 치환"); }
// Note for a segment whose stem is a device name and so got an underscore after it.
std::string Device(const std::string& seg) { return SegNote(seg, "Windows 예약 장치명이므로 _ 를 붙임"); }

// Names are joined under a Windows root on every platform: the rules are
// Windows rules wherever the engine runs.
const Base kWinBase("C:\\out", Options{}, PathStyle::kWindows);

// An entry that must be accepted: the Rel expected after rewriting, the exact notes in order, and
// the reason printed on failure.
struct Accepted {
  std::string entry;
  std::string rel;
  Notes notes;
  const char* why;
};

TEST(SafeJoinTest, AcceptedNamesAndRewrites) {
  const Accepted cases[] = {
      {"a/./b//c", "a/b/c", {}, "dots and empty segments vanish silently"},
      {"a\\b\\c\\", "a/b/c", {}, "backslashes separate too"},
      {"/etc/x", "etc/x", {kNoteLead}, "one leading separator is dropped"},
      {"\\x", "x", {kNoteLead}, "a leading backslash as well"},
      {"a<b>?.txt", "a_b__.txt", {Forbidden("a<b>?.txt")}, "forbidden characters, one note"},
      {"x\"|*", "x___", {Forbidden("x\"|*")}, "the other three"},
      {"...", "___", {Trailing("...")}, "only dots"},
      {" ", "_", {Trailing(" ")}, "one space"},
      {". ", "__", {Trailing(". ")}, "dot and space"},
      {"name. .", "name___", {Trailing("name. .")}, "mixed run at the end"},
      {"trailing space ", "trailing space_", {Trailing("trailing space ")}, "inner space stays"},
      {"a\u3000", "a\u3000", {}, "the walk starts only at an ASCII dot or space"},
      {"a\u3000.", "a__", {Trailing("a\u3000.")}, "then it takes any white space"},
      {"a\u00a0 ", "a__", {Trailing("a\u00a0 ")}, "no-break space"},
      {"a\u0085b", "a\u0085b", {}, "C1 controls are not refused"},
      {"CON", "CON_", {Device("CON")}, "device name"},
      {"con", "con_", {Device("con")}, "any case"},
      {"LPT0", "LPT0_", {Device("LPT0")}, "both series start at 0"},
      {"LPT9", "LPT9_", {Device("LPT9")}, "and end at 9"},
      {"com1.txt", "com1_.txt", {Device("com1.txt")}, "an extension does not help"},
      {"Com1.tar.gz", "Com1_.tar.gz", {Device("Com1.tar.gz")}, "the stem ends at the first dot"},
      {"aux.tar", "aux_.tar", {Device("aux.tar")}, "aux"},
      {" nul .txt", " nul _.txt", {Device(" nul .txt")}, "white space around the stem is trimmed"},
      {"\u3000aux\u00a0.txt", "\u3000aux\u00a0_.txt", {Device("\u3000aux\u00a0.txt")}, "Unicode white space too"},
      {"dir/prn/x", "dir/prn_/x", {Device("prn")}, "a folder segment too"},
      {"console.txt", "console.txt", {}, "not a device name"},
      {"CON_", "CON_", {}, "already rewritten"},
      {"COM10", "COM10", {}, "only one digit"},
      {"COM\u00b9", "COM\u00b9_", {Device("COM\u00b9")}, "Windows reads superscript one as a digit"},
      {"com\u00b2.txt", "com\u00b2_.txt", {Device("com\u00b2.txt")}, "superscript two, with an extension"},
      {"COM\u00b3/x", "COM\u00b3_/x", {Device("COM\u00b3")}, "superscript three as a folder"},
      {"LPT\u00b9", "LPT\u00b9_", {Device("LPT\u00b9")}, "the printer ports too"},
      {"LPT\u00b2.txt", "LPT\u00b2_.txt", {Device("LPT\u00b2.txt")}, "with an extension"},
      {"lpt\u00b3/x", "lpt\u00b3_/x", {Device("lpt\u00b3")}, "as a folder"},
      {"COM\u2074", "COM\u2074", {}, "superscript four is no digit there"},
      {"CONIN$", "CONIN$_", {Device("CONIN$")}, "console input"},
      {"conout$.log", "conout$_.log", {Device("conout$.log")}, "console output, any case, an extension"},
      {"CONIN$/x", "CONIN$_/x", {Device("CONIN$")}, "as a folder"},
      {"CONERR$", "CONERR$", {}, "no such device"},
      {"con.", "con_", {Trailing("con.")}, "trailing rule first; CON_ is no device"},
      {"nul .txt ", "nul _.txt_", {Trailing("nul .txt "), Device("nul .txt ")}, "notes in step order"},
      {"/a?/b.", "a_/b_", {kNoteLead, Forbidden("a?"), Trailing("b.")}, "notes in order of occurrence"},
      {"\xff\xfe.txt", "\xff\xfe.txt", {}, "invalid UTF-8 passes unchanged"},
  };
  // Changed must be true exactly when notes were recorded. Path must be the root, a backslash,
  // then Rel with each slash turned to a backslash, so "a/./b//c" gives "C:\out\a\b\c".
  for (const Accepted& c : cases) {
    auto r = kWinBase.Join(c.entry);
    ASSERT_TRUE(r.ok()) << c.why << ": " << r.error().Message();
    EXPECT_EQ(r->Rel, c.rel) << c.why;
    EXPECT_EQ(r->Notes, c.notes) << c.why;
    EXPECT_EQ(r->Changed, !c.notes.empty()) << c.why;
    std::string want_path = "C:\\out\\" + c.rel;
    for (char& ch : want_path) {
      if (ch == '/') ch = '\\';
    }
    EXPECT_EQ(r->Path, want_path) << c.why;
  }
}

// With AllowTrailingDots, names made only of trailing dots or spaces pass as given, with no note
// and Changed false.
TEST(SafeJoinTest, TrailingDotsAllowed) {
  const Base allow("C:\\out", Options{.AllowTrailingDots = true}, PathStyle::kWindows);
  for (const std::string name : {"...", " ", ". ", "name. ."}) {
    auto r = allow.Join(name);
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(r->Rel, name);
    EXPECT_FALSE(r->Changed);
  }
  // The device rule still applies.
  EXPECT_EQ(allow.Join("con.")->Rel, "con_.");
}

// An entry that must be refused, with the sentinel error it must match through Is.
struct Refused {
  std::string entry;
  Error err;
  const char* why;
};

TEST(SafeJoinTest, HostileNamesAreRefused) {
  const Refused cases[] = {
      {"../x", ErrPathEscape, "parent at the start"},
      {"a/../../x", ErrPathEscape, "climbing out"},
      {"a/../b", ErrPathEscape, "never resolved, even when it would stay inside"},
      {"a/..", ErrPathEscape, "parent at the end"},
      {"a\\..\\x", ErrPathEscape, "with backslashes"},
      {"//srv/x", ErrUNC, "UNC with slashes"},
      {"\\\\srv\\x", ErrUNC, "UNC with backslashes"},
      {"\\\\?\\C:\\x", ErrUNC, "long-path prefix"},
      {"\\\\.\\device", ErrUNC, "device namespace"},
      {"/\\x", ErrUNC, "mixed separators count together"},
      {"C:x", ErrDriveLetter, "drive-relative"},
      {"c:x", ErrDriveLetter, "lower-case drive"},
      {"C:\\x", ErrDriveLetter, "drive-absolute"},
      {"a:b", ErrDriveLetter, "a letter and a colon open a first segment that is a drive"},
      {"/C:/x", ErrDriveLetter, "also after one leading separator"},
      {"./C:x", ErrDriveLetter, "and after a dropped dot"},
      {"dir/D:x", ErrADS, "further on the same shape is a stream of the file D"},
      {"a/b:stream.txt", ErrADS, "a stream on a file in a folder"},
      {"x/b:c/d", ErrADS, "a stream name in a folder segment"},
      {"ab:c", ErrADS, "alternate data stream"},
      {"file.txt:stream", ErrADS, "stream on a file name"},
      {"a/bc:d/e", ErrADS, "stream in a folder segment"},
      {"name:", ErrADS, "empty stream name"},
      {"1:x", ErrADS, "not a letter, so not a drive"},
      {"a\tb", ErrControlChar, "tab"},
      {"a\nb", ErrControlChar, "newline"},
      {std::string("a\0b", 3), ErrControlChar, "NUL"},
      {"\x1f", ErrControlChar, "unit separator"},
      {"a\x7f", ErrControlChar, "DEL"},
      {"/", ErrEmptyPath, "only a separator"},
      {"///", ErrEmptyPath, "only separators"},
      {".", ErrEmptyPath, "only a dot"},
      {"./", ErrEmptyPath, "dot and separator"},
      {"././/.", ErrEmptyPath, "nothing but dots"},
  };
  // Each refusal must match its sentinel and quote the entry exactly as passed. For a long or
  // rewritten name, that quote still shows the caller's input.
  for (const Refused& c : cases) {
    auto r = kWinBase.Join(c.entry);
    ASSERT_FALSE(r.ok()) << c.why;
    EXPECT_TRUE(Is(r.error(), c.err)) << c.why << ": " << r.error().Message();
    // The refusal quotes the name as it was passed in.
    EXPECT_NE(r.error().Message().find(Quote(c.entry)), std::string::npos) << c.why;
  }
}

// The full messages are compared byte for byte: a "vfs: " prefix, the reason, then the quoted
// entry. Any change to wording or quoting shows here.
TEST(SafeJoinTest, RefusalTexts) {
  EXPECT_EQ(kWinBase.Join("../x").error().Message(), "vfs: 대상 폴더를 벗어나는 경로: \"../x\"");
  EXPECT_EQ(kWinBase.Join("a\tb").error().Message(), "vfs: 제어문자 또는 NUL 포함: \"a\\tb\"");
  EXPECT_EQ(kWinBase.Join("//").error().Message(), "vfs: 빈 경로: \"//\" 는 유효한 세그먼트가 없음");
  EXPECT_EQ(kWinBase.Join("ab:c").error().Message(), "vfs: 대체 데이터 스트림(ADS) 구분자 포함: \"ab:c\"");
  EXPECT_EQ(kWinBase.Join("C:x").error().Message(), "vfs: 드라이브 문자가 포함된 절대 경로: \"C:x\"");
  // The bare values, not wrapped.
  EXPECT_TRUE(kWinBase.Join("").error() == ErrEmptyPath);
  // A default-constructed Base has no absolute root, so Join returns ErrBaseNotAbs itself; it is
  // compared with == rather than Is.
  EXPECT_TRUE(Base().Join("x").error() == ErrBaseNotAbs);
}

TEST(SafeJoinTest, NormalizesToNFC) {
  const std::string nfd_hangul = "\u1112\u1161\u11ab\u1100\u1173\u11af";  // 한글, decomposed
  const std::string nfd_accent = "e\u0301t\u00e9.txt";                     // half decomposed
  const Base nfc("C:\\out", Options{.NormalizeNFC = true}, PathStyle::kWindows);

  // The decomposed syllables compose to two code points, and one NFC note is the only note.
  auto r = nfc.Join("docs/" + nfd_hangul + ".txt");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Rel, "docs/\ud55c\uae00.txt");
  EXPECT_EQ(r->Notes, Notes{kNoteNFC});
  EXPECT_TRUE(r->Changed);
  // Only the first "e" is decomposed; it composes to match the precomposed é already present.
  EXPECT_EQ(nfc.Join(nfd_accent)->Rel, "\u00e9t\u00e9.txt");

  // Already composed: nothing to note.
  auto same = nfc.Join("\ud55c\uae00.txt");
  EXPECT_FALSE(same->Changed);
  EXPECT_TRUE(same->Notes.empty());

  // Without the option the name stays decomposed.
  EXPECT_EQ(kWinBase.Join(nfd_hangul)->Rel, nfd_hangul);

  // Refusals quote the name as given, not its normal form.
  const std::string bad = nfd_hangul + "/../x";
  // A refusal after normalisation still quotes the decomposed text the caller gave.
  EXPECT_EQ(nfc.Join(bad).error().Message(), "vfs: 대상 폴더를 벗어나는 경로: " + Quote(bad));

  // Invalid bytes survive normalisation around them.
  EXPECT_EQ(NormalizeNFC("e\u0301\xff" "e\u0301"), "\u00e9\xff\u00e9");
}

// "C:\out\" plus 252 bytes is 259, which stays a plain path. Plus 253 bytes is 260, which gets the
// "\\?\" long-path prefix.
TEST(SafeJoinTest, LongPathsAndTheLengthLimit) {
  // "C:\out\" is 7 bytes.
  auto r259 = kWinBase.Join(std::string(252, 'a'));
  ASSERT_TRUE(r259.ok());
  EXPECT_EQ(r259->Path, "C:\\out\\" + std::string(252, 'a'));

  auto r260 = kWinBase.Join(std::string(253, 'a'));
  ASSERT_TRUE(r260.ok());
  EXPECT_EQ(r260->Path, "\\\\?\\C:\\out\\" + std::string(253, 'a'));

  // Under a share root, the long form is the UNC variant of the prefix, with the leading
  // backslashes of the share dropped after "UNC".
  const Base unc("\\\\srv\\share\\out", Options{}, PathStyle::kWindows);
  auto shared = unc.Join(std::string(300, 'u'));
  ASSERT_TRUE(shared.ok());
  EXPECT_EQ(shared->Path, "\\\\?\\UNC\\srv\\share\\out\\" + std::string(300, 'u'));

  // 32767 bytes in all is the most; segments of any size count together.
  std::string name;
  while (name.size() < 32760 - 101) name += std::string(100, 'n') + "/";
  // The loop adds 100-byte names plus a slash until one more would pass 32659 bytes, then pads
  // with 'z' to 32760. With "C:\out\" that makes 32767, the most, and Path is 4 longer for the
  // prefix.
  name += std::string(32760 - name.size(), 'z');
  ASSERT_EQ(name.size(), 32760u);
  auto longest = kWinBase.Join(name);
  ASSERT_TRUE(longest.ok()) << longest.error().Message();
  EXPECT_EQ(longest->Path.size(), 4 + 32767u);

  // One byte more makes 32768 in all, which is refused as ErrTooLong with that count in the
  // message.
  auto too_long = kWinBase.Join(name + "z");
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(Is(too_long.error(), ErrTooLong));
  EXPECT_EQ(too_long.error().Message(), "vfs: 경로가 너무 김: 32768자");

  // UTF-8 bytes count, not characters: 10920 three-byte syllables are 32760 bytes.
  std::string korean;
  // 10920 syllables of three UTF-8 bytes are 32760 bytes, the same total as the ASCII case. One
  // ASCII byte more tips it over.
  for (int i = 0; i < 10920; ++i) korean += "\uac00";
  EXPECT_TRUE(kWinBase.Join(korean).ok());
  EXPECT_TRUE(Is(kWinBase.Join(korean + "a").error(), ErrTooLong));
}

// Given limits are checked at join time. Windows counts UTF-16 units of the prefixed form; POSIX
// counts bytes after the root.
TEST(SafeJoinTest, PlatformLimitsRefuseBeforeAnythingIsMade) {
  // Windows counts UTF-16 units of the long form: "\\?\C:\out\" is 11.
  const Base win("C:\\out", Options{}, PathStyle::kWindows, win::kPathLimits);
  // POSIX counts bytes: "/srv/out/" is 9.
  const Base posix("/srv/out", Options{}, PathStyle::kPosix, {.Path = 4095, .Name = 255});

  // An ASCII path of n bytes in names of at most 100.
  auto deepPath = [](size_t n) {
    // Whole 100-byte pieces (99 'd' and a slash) are appended while a further one still fits below
    // n. The rest is padded with 'z' to exactly n bytes, so no name exceeds 100.
    std::string out;
    while (out.size() + 100 < n) out += std::string(99, 'd') + "/";
    return out + std::string(n - out.size(), 'z');
  };
  // 32756 plus the 11 of "\\?\C:\out\" is 32767.
  const std::string deep = deepPath(32756);  // the long form is exactly 32767
  auto repeated = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  // 255 Hangul syllables are 255 UTF-16 units but 765 UTF-8 bytes, so Windows takes them and POSIX
  // refuses them.
  const std::string hangul255 = repeated("\uac00", 255);
  // 127 emoji are 254 UTF-16 units; with one ASCII letter the name is 255, still accepted.
  const std::string emoji127 = repeated("\U0001F600", 127);  // two units each
  const std::string emoji128 = emoji127 + "\U0001F600";

  // An empty want means the entry must be accepted; text is compared only when non-empty. "CON."
  // plus 251 'x' is 255 as given but 256 once the device rule adds its underscore.
  struct Case {
    const Base& base;
    std::string entry;
    Error want;  // none: accepted
    std::string text;
    const char* why;
  } cases[] = {
      {win, deep, {}, "", "the longest path Windows takes"},
      {win, deep + "z", ErrTooLong, "vfs: 경로가 너무 김: 32768자 (한도 32767자)", "one unit more"},
      {win, std::string(255, 'n'), {}, "", "the longest name"},
      {win, "a/" + std::string(256, 'n') + "/b", ErrNameTooLong, "", "one unit more, in a folder"},
      {win, hangul255, {}, "", "Hangul counts one unit a syllable"},
      {win, emoji127 + "a", {}, "", "a character beyond the BMP counts two"},
      {win, emoji128, ErrNameTooLong, "", "so 128 of them are 256"},
      {win, "CON." + std::string(251, 'x'), ErrNameTooLong, "", "the name is measured as it will be written"},
      {posix, deepPath(4086), {}, "", "4095 bytes in all"},
      {posix, deepPath(4087), ErrTooLong, "vfs: 경로가 너무 김: 4096자 (한도 4095자)", "4096 bytes"},
      {posix, std::string(255, 'n'), {}, "", "the longest name in bytes"},
      {posix, hangul255, ErrNameTooLong, "", "765 bytes of Hangul"},
      {posix, repeated("a//", 2000), {}, "", "separators that collapse do not count"},
  };
  for (const Case& c : cases) {
    auto r = c.base.Join(c.entry);
    if (!c.want) {
      EXPECT_TRUE(r.ok()) << c.why << ": " << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.why;
    EXPECT_TRUE(Is(r.error(), c.want)) << c.why << ": " << r.error().Message();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().Message(), c.text) << c.why;
    }
  }
  // The name-too-long message quotes the name and gives its length and the limit.
  EXPECT_EQ(win.Join("a/" + std::string(256, 'n')).error().Message(),
            "vfs: 이름이 너무 김: " + Quote(std::string(256, 'n')) + " 는 256자 (한도 255자)");
  // A path over the limit is told as such even where one of its names is too.
  EXPECT_TRUE(Is(posix.Join(std::string(5000, 'a')).error(), ErrTooLong));
  // A name refused for its shape keeps that reason however long the path.
  EXPECT_TRUE(Is(posix.Join(std::string(5000, 'a') + "/../x").error(), ErrPathEscape));
}

// A FaultFS reporting a name limit of 8 makes both NewBase and JoinOpt accept eight bytes and
// refuse nine.
TEST(SafeJoinTest, NewBaseTakesTheLimitsOfItsFileSystem) {
  testutil::TempDir dir;
  testing::FaultFS fs;
  fs.SetLimits({.Path = 0, .Name = 8});
  auto base = NewBase(dir.Join(""), Options{}, fs);
  ASSERT_TRUE(base.ok());
  EXPECT_TRUE(base->Join("a/12345678").ok());
  EXPECT_TRUE(Is(base->Join("a/123456789").error(), ErrNameTooLong));
  EXPECT_TRUE(Is(JoinOpt(dir.Join(""), "123456789", Options{}, fs).error(), ErrNameTooLong));
  // The real file system's limits apply to the default one.
  EXPECT_TRUE(Is(JoinOpt(dir.Join(""), std::string(300, 'x'), Options{}).error(), ErrNameTooLong));
}

// Roots in several forms join without doubled or lost separators.
TEST(SafeJoinTest, RootForms) {
  // A drive root already ends with a separator.
  const Base drive("C:\\", Options{}, PathStyle::kWindows);
  // A drive root already ends in a backslash, so none is added.
  EXPECT_EQ(drive.Join("x/y")->Path, "C:\\x\\y");

  // On a POSIX root the platform's separator joins; the entry rules stay Windows rules.
  const Base posix("/srv/out/", Options{}, PathStyle::kPosix);
  // A trailing separator on the root is dropped from Abs.
  EXPECT_EQ(posix.Abs(), "/srv/out");
  // Backslashes in the entry still separate under a POSIX root, and the result uses slashes.
  auto r = posix.Join("a\\b/c");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Path, "/srv/out/a/b/c");
  EXPECT_EQ(r->Rel, "a/b/c");
  // The long-path prefix never applies under a POSIX root.
  EXPECT_EQ(posix.Join(std::string(400, 'p'))->Path, "/srv/out/" + std::string(400, 'p'));  // no prefix here
  // The Windows drive-letter rule still refuses "C:x" under a POSIX root.
  EXPECT_TRUE(Is(posix.Join("C:x").error(), ErrDriveLetter));
  // Joining under "/" gives "/x", not "//x".
  EXPECT_EQ(Base("/", Options{}, PathStyle::kPosix).Join("x")->Path, "/x");

  // Share roots and roots that are not absolute join the same way.
  EXPECT_EQ(Base("\\\\srv\\share", Options{}, PathStyle::kWindows).Join("x/y")->Path, "\\\\srv\\share\\x\\y");
  // A root that already carries the long-path prefix keeps it and is not prefixed again.
  EXPECT_EQ(Base("\\\\?\\C:\\out", Options{}, PathStyle::kWindows).Join("x")->Path, "\\\\?\\C:\\out\\x");
  // Relative roots are cleaned before joining: "." segments vanish and "out\..\in" collapses to
  // "in".
  EXPECT_EQ(Base("out/./sub/", Options{}, PathStyle::kPosix).Join("x")->Path, "out/sub/x");
  EXPECT_EQ(Base("out\\..\\in", Options{}, PathStyle::kWindows).Join("a\\b")->Path, "in\\a\\b");
}

// Under Windows rules, case is ignored, including for "Ä" against "ä". A root matches only at a
// separator boundary, so "C:\outside" is not inside "C:\out". The root itself counts as inside.
TEST(SafeJoinTest, ContainmentIgnoresCase) {
  struct Case {
    std::string root, full;
    PathStyle style;
    bool inside;
  } cases[] = {
      {"C:\\Out", "c:\\out\\x", PathStyle::kWindows, true},
      {"C:\\out", "C:\\OUT", PathStyle::kWindows, true},
      {"C:\\out", "C:\\outside\\x", PathStyle::kWindows, false},
      {"C:\\out", "C:\\x", PathStyle::kWindows, false},
      {"C:\\", "C:\\x", PathStyle::kWindows, true},
      {"C:\\\u00c4b", "c:\\\u00e4B\\x", PathStyle::kWindows, true},
      {"/srv/out", "/srv/out/x", PathStyle::kPosix, true},
      {"/srv/out", "/srv/outer", PathStyle::kPosix, false},
      {"/", "/x", PathStyle::kPosix, true},
  };
  // Each table row passes the raw root and full path, with no joining in between.
  for (const Case& c : cases) EXPECT_EQ(withinBase(c.root, c.full, c.style), c.inside) << c.root << " " << c.full;
}

TEST(SafeJoinTest, NewBaseResolvesTheRoot) {
  testutil::TempDir dir;
  auto cwd = Default().Getwd();
  ASSERT_TRUE(cwd.ok());

  // A relative root that does not exist is made absolute and used as it is.
  auto rel = NewBase("no-such-dir/sub/..", Options{});
  // A root that does not exist is taken against the working directory and cleaned, so "sub/.."
  // vanishes.
  ASSERT_TRUE(rel.ok());
  EXPECT_EQ(rel->Abs(), JoinPath(*cwd, "no-such-dir"));

  // An existing root comes back absolute and cleaned.
  auto real = Default().Realpath(dir.Join(""));
  // The expected root is the temp folder's Realpath, so the comparison holds even if the temp path
  // itself resolves elsewhere.
  ASSERT_TRUE(real.ok());
  auto abs = NewBase(dir.Join("."), Options{.NormalizeNFC = true});
  ASSERT_TRUE(abs.ok());
  EXPECT_EQ(abs->Abs(), *real);
  // NewBase keeps the options it was given.
  EXPECT_TRUE(abs->Opts().NormalizeNFC);
  auto joined = abs->Join("a/b");
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined->Path, JoinPath(*real, "a/b"));

#ifndef _WIN32
  // Links in the root are resolved, so containment compares real paths.
  std::filesystem::create_directory(dir.path() / "target");
  // The root is given through a link; Abs names the link's target, so containment compares real
  // paths.
  std::filesystem::create_directory_symlink(dir.path() / "target", dir.path() / "link");
  auto linked = NewBase(dir.Join("link"), Options{});
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->Abs(), JoinPath(*real, "target"));
#endif

  // An empty root is refused as ErrBaseNotAbs itself, both by NewBase and by the one-call JoinOpt.
  EXPECT_TRUE(NewBase("", Options{}).error() == ErrBaseNotAbs);
  EXPECT_TRUE(JoinOpt("", "x", Options{}).error() == ErrBaseNotAbs);
  // JoinOpt resolves the root and joins in one call, giving the same path as NewBase followed by
  // Join.
  auto opt = JoinOpt(dir.Join(""), "extracted", Options{});
  ASSERT_TRUE(opt.ok());
  EXPECT_EQ(opt->Path, JoinPath(*real, "extracted"));
}

}  // namespace
}  // namespace qv::vfs
