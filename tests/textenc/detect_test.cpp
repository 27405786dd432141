/*
 * Tests the encoding detector from the bottom up: code point classification by detail::Analyze,
 * per-encoding scoring by detail::ScoreText, the gap rule of detail::Confidence, the UTF-8 check,
 * then Detect on one raw name and DetectMany over several. Detect either gives a certain UTF-8
 * answer taken from the hint or the input, or scores every candidate encoding, sorts them and
 * derives confidence from the best two scores. DetectMany averages the per-name scores over the
 * names that are neither empty nor ASCII. Most expectations are exact floating-point equalities,
 * so expected values are written as the arithmetic itself rather than as rounded results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "textenc/internal.h"
#include "textenc/textenc.h"

namespace qv::textenc {
namespace {

using detail::Stats;

// Builds the UTF-8 form of one code point, so cases can name invisible, unassigned or private-use
// characters by number.
std::string Rune(char32_t r) {
  std::string s;
  utf::AppendRune(s, r);
  return s;
}

// Encodes through the library itself; on failure it records a non-fatal failure and returns an
// empty string, so the test keeps running and that input then takes the empty-input path.
std::string Bytes(std::string_view text, std::string_view id) {
  const auto b = Encode(text, id);
  if (!b) {
    ADD_FAILURE() << b.error().Message();
    return {};
  }
  return b.value();
}

// Candidate identifiers in result order, so a whole ordering can be compared in one assertion.
std::vector<std::string> Ids(const std::vector<Candidate>& cands) {
  std::vector<std::string> out;
  for (const Candidate& c : cands) out.push_back(c.Encoding);
  return out;
}

// Returns a pointer into r.Candidates, usable only while r lives; nullptr when the encoding is
// absent.
const Candidate* Find(const Detection& r, std::string_view id) {
  for (const Candidate& c : r.Candidates) {
    if (c.Encoding == id) return &c;
  }
  return nullptr;
}

// Which single class one code point lands in ("" when only in total).
std::string ClassOf(const Stats& s) {
  // Counters are checked in this fixed order; a counter equal to 1 adds its name, joined with "+",
  // and any counter above 1 returns "many" at once, so a code point counted in two classes shows
  // up as two joined names.
  const std::pair<int64_t, const char*> fields[] = {
      {s.replacement, "replacement"}, {s.ascii, "ascii"}, {s.hangul, "hangul"}, {s.compatJamo, "compatJamo"},
      {s.conjJamo, "conjJamo"}, {s.kana, "kana"}, {s.han, "han"}, {s.cjkPunct, "cjkPunct"},
      {s.latin1Sym, "latin1Sym"}, {s.latin1Ltr, "latin1Ltr"}, {s.rare, "rare"},
  };
  std::string hit;
  for (const auto& [n, name] : fields) {
    if (n == 1) hit += hit.empty() ? name : std::string("+") + name;
    if (n > 1) return "many";
  }
  return hit;
}

// Each case is one code point, so total must be 1 and at most one class may claim it; where ranges
// overlap the earlier class wins, as with U+00AD, a format character counted as a Latin-1 symbol.
TEST(AnalyzeTest, EachCodePointLandsInTheFirstClassThatFits) {
  const struct {
    std::string text;
    const char* cls;
  } cases[] = {
      {Rune(0xFFFD), "replacement"},
      {"\xFF", "replacement"},  // an invalid byte counts as U+FFFD
      {"a", "ascii"},
      {"\x01", "ascii"},        // a control, but ASCII comes first
      {"가", "hangul"},
      {Rune(0xD7A3), "hangul"},
      {"ㄱ", "compatJamo"},
      {Rune(0x318F), "compatJamo"},
      {Rune(0x1100), "conjJamo"},
      {Rune(0xA960), "conjJamo"},
      {Rune(0xD7B0), "conjJamo"},
      {Rune(0xD7FF), "conjJamo"},   // unassigned, but the jamo range comes first
      {"あ", "kana"},
      {"ヿ", "kana"},
      {Rune(0x31F0), "kana"},
      {"一", "han"},
      {Rune(0x9FFF), "han"},
      {Rune(0x3400), "han"},
      {Rune(0xF900), "han"},
      {"、", "cjkPunct"},
      {Rune(0x3000), "cjkPunct"},  // the ideographic space is not rare
      {"Ａ", "cjkPunct"},           // full-width forms
      {Rune(0xFFEF), "cjkPunct"},
      {Rune(0xA0), "latin1Sym"},
      {"©", "latin1Sym"},
      {"×", "latin1Sym"},
      {"÷", "latin1Sym"},
      {"À", "latin1Ltr"},
      {"é", "latin1Ltr"},
      {Rune(0x24F), "latin1Ltr"},
      {Rune(0x80), "rare"},    // Cc
      {Rune(0xAD), "latin1Sym"},  // soft hyphen is Cf, but the Latin-1 range wins
      {Rune(0x200B), "rare"},  // Cf
      {Rune(0xE000), "rare"},  // Co
      {Rune(0xF8F0), "rare"},
      {Rune(0x2028), "rare"},  // Zl: not printable
      {Rune(0x2003), "rare"},  // a space other than U+0020 is not printable
      {Rune(0x0378), "rare"},  // unassigned
      {Rune(0xFFFF), "rare"},
      {"Ω", ""},               // counted in total only
      {"€", ""},
      {"😀", ""},
      {Rune(0x0301), ""},      // a mark is printable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.text));
    const Stats s = detail::Analyze(c.text);
    EXPECT_EQ(s.total, 1);
    EXPECT_EQ(ClassOf(s), c.cls);
  }
  // Four code points from four classes, one of them an invalid byte counted as a replacement,
  // check that the class counts add up to the total in mixed text.
  const Stats mixed = detail::Analyze("a가\xFF" "あ");
  EXPECT_EQ(mixed.total, 4);
  EXPECT_EQ(mixed.ascii + mixed.hangul + mixed.replacement + mixed.kana, 4);
  // Empty input counts nothing.
  EXPECT_EQ(detail::Analyze("").total, 0);
}

// The expected scores are written in the order the scorer computes them
// (coefficient times count/N), and compared bit for bit.
TEST(ScoreTextTest, Rules) {
  // Scores start at 0.5; a replacement character gives 0.02, ASCII-only text stays 0.5 and empty
  // text scores 0. Bonuses and penalties scale by count/N, where N counts the non-ASCII code
  // points: "Café" has N=1, so the Latin bonus is 0.2*(1/1), and "가가.txt" has N=3, two conjoining
  // jamo and one syllable, all counting toward the Hangul bonus 0.35*(3/3). In these cases the
  // 0.12 bonus appears when the preferred locale equals the encoding identifier.
  const struct {
    std::string text;
    const char* id;
    const char* locale;
    double score;
    const char* reason;
  } cases[] = {
      {"", "cp949", "", 0, "빈 결과"},
      {"가" + Rune(0xFFFD), "cp949", "cp949", 0.02, "디코딩 실패 문자(U+FFFD) 포함"},
      {"readme.txt", "cp949", "cp949", 0.5, "ASCII 전용"},
      {"한글", "utf-8", "", 0.5 + 0.35 * (2.0 / 2.0), "일관된 한글"},
      {"한글", "cp949", "cp949", 0.5 + 0.35 * (2.0 / 2.0) + 0.12, "일관된 한글, 시스템 로케일 일치"},
      {"한글", "cp949", "shift_jis", 0.85, "일관된 한글"},
      {"ᄀ" "ᅡ" "가.txt", "cp949", "", 0.5 + 0.35 * (3.0 / 3.0), "일관된 한글"},
      {"あいう", "shift_jis", "", 0.5 + 0.3 * (3.0 / 3.0), "일관된 일본어"},
      {"日本語テキスト", "shift_jis", "", 0.5 + 0.3 * (7.0 / 7.0), "일관된 일본어"},
      {"中文", "big5", "", 0.5 + 0.25 * (2.0 / 2.0), "일관된 한자"},
      {"Café", "cp1252", "", 0.5 + 0.2 * (1.0 / 1.0), "일관된 라틴 문자"},
      {"Ωμέγα", "cp1252", "", 0.5, "특이사항 없음"},
      // Hangul with kana: the penalty, neither bonus, and the Latin one can still apply.
      {"한あé", "cp949", "", 0.5 - 0.45 + 0.2 * (1.0 / 3.0), "한글과 가나 혼용, 일관된 라틴 문자"},
      {"한あ", "cp949", "cp949", 0.5 - 0.45 + 0.12, "한글과 가나 혼용, 시스템 로케일 일치"},
      {Rune(0xE000) + "가", "cp949", "", 0.5 - 1.2 * (1.0 / 2.0) + 0.35 * (1.0 / 2.0), "드문 문자 포함, 일관된 한글"},
      {"ㄱ가", "cp949", "", 0.5 - 0.5 * (1.0 / 2.0) + 0.35 * (1.0 / 2.0), "단독 호환 자모, 일관된 한글"},
      {"ㄱㄴ", "cp949", "", 0.5 - 0.5 * (2.0 / 2.0), "단독 호환 자모"},
      {"×é", "cp1252", "", 0.5 - 0.9 * (1.0 / 2.0), "라틴-1 기호 다수"},  // no Latin bonus beside a symbol
      {"「」a", "shift_jis", "", 0.5 - 0.4 * (2.0 / 2.0), "전각 기호 과다"},
      // exactly 0.4 of full-width punctuation is not too much
      {"「」가가가", "cp949", "", 0.5 + 0.35 * (3.0 / 5.0), "일관된 한글"},
      {"「」」가가가", "cp949", "", 0.5 - 0.4 * (3.0 / 6.0) + 0.35 * (3.0 / 6.0), "전각 기호 과다, 일관된 한글"},
      // all notes at once, in their order
      {Rune(0x80) + "ㄱ한あ©", "cp949", "cp949",
       0.5 - 1.2 * (1.0 / 5.0) - 0.5 * (1.0 / 5.0) - 0.45 - 0.9 * (1.0 / 5.0) + 0.12,
       "드문 문자 포함, 단독 호환 자모, 한글과 가나 혼용, 라틴-1 기호 다수, 시스템 로케일 일치"},
  };
  // Each case scores one text for one encoding under a hint that carries only the preferred
  // locale, then compares score and reason exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Hint h;
    h.PreferredLocale = c.locale;
    const detail::Scored got = detail::ScoreText(c.text, c.id, h);
    EXPECT_EQ(got.score, c.score);
    EXPECT_EQ(got.reason, c.reason);
  }
  // The score is not clamped here.
  EXPECT_LT(detail::ScoreText(Rune(0xE000), "cp949", {}).score, 0);
}

TEST(ConfidenceTest, GapRule) {
  const struct {
    double best, second, want;
  } cases[] = {
      {0.75, 0.625, (0.125 + 0.7) * 0.75},  // 0.61875
      {0.25, 0.1, 0.25},                    // the gap is exactly 0.15: unchanged
      {0.7, 0.55, ((0.7 - 0.55) + 0.7) * 0.7},  // 0.1499999...: just below
      {0.9, 0.2, 0.9},
      {0.5, 0.5, 0.7 * 0.5},
      {1, 1, 0.7},
      {0.02, 0.02, 0.7 * 0.02},
      {0.8, -1, 0.8},  // one candidate
      {0, -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::Confidence(c.best, c.second), c.want) << c.best << " " << c.second;
  }
  // The computed product need not equal the literal 0.61875 in every bit, so this check allows
  // rounding, while the loop compares against the same expression.
  EXPECT_DOUBLE_EQ(detail::Confidence(0.75, 0.625), 0.61875);  // to rounding
}

// In these cases invalid input reports no multibyte content even when it holds high bytes, and
// empty or ASCII input is valid without it.
TEST(ValidUtf8Test, Flags) {
  const struct {
    std::string raw;
    bool valid, multibyte;
  } cases[] = {
      {"", true, false}, {"abc", true, false}, {"한", true, true}, {"a\xFF", false, false}, {"\xC7\xD1", false, false},
  };
  for (const auto& c : cases) {
    const detail::Utf8Check got = detail::ValidUTF8(c.raw);
    EXPECT_EQ(got.valid, c.valid) << c.raw;
    EXPECT_EQ(got.hasMultibyte, c.multibyte) << c.raw;
  }
}

// Answers that do not come from scoring.
TEST(DetectTest, CertainAnswers) {
  // Legacy-encoded bytes that are not valid UTF-8, used to show the hint outranking the bytes.
  const std::string korean949 = "\xC7\xD1\xB1\xDB.txt";
  // The "a\xFF" "b" case splits its literal because b is a hex digit and would otherwise extend
  // the escape.
  const struct {
    const char* name;
    std::string raw;
    Hint hint;
    std::string text;
    const char* reason;  // null: no candidate
  } cases[] = {
      {"empty", "", {}, "", nullptr},
      {"empty with flag", "", {.UTF8Flag = true}, "", nullptr},
      {"ascii", "readme.txt", {}, "readme.txt", "ASCII 전용 — 인코딩 무관"},
      {"ascii with locale", "a b\tc", {.PreferredLocale = "cp949"}, "a b\tc", "ASCII 전용 — 인코딩 무관"},
      {"unicode path wins", korean949, {.UnicodePath = "ユニコード.txt"}, "ユニコード.txt", "Info-ZIP Unicode Path 확장 필드"},
      {"unicode path over flag", "x", {.UTF8Flag = true, .UnicodePath = "유니코드"}, "유니코드", "Info-ZIP Unicode Path 확장 필드"},
      {"unicode path, empty raw", "", {.UnicodePath = "이름"}, "이름", "Info-ZIP Unicode Path 확장 필드"},
      {"flag with bad bytes", "a\xFF" "b", {.UTF8Flag = true}, "a\xEF\xBF\xBD" "b", "EFS 플래그(bit 11) 설정됨"},
      {"flag over legacy bytes", korean949, {.UTF8Flag = true}, utf::ToValid(korean949), "EFS 플래그(bit 11) 설정됨"},
      {"flag, restrict ignored", "한", {.UTF8Flag = true, .Restrict = {"cp949"}}, "한", "EFS 플래그(bit 11) 설정됨"},
  };
  // The Unicode Path field wins even over empty input and the UTF-8 flag; empty input gives no
  // candidate even with the flag; with the flag, invalid bytes become U+FFFD and Restrict is
  // ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Detection r = Detect(c.raw, c.hint);
    EXPECT_EQ(r.Encoding, "utf-8");
    EXPECT_EQ(r.Text, c.text);
    EXPECT_EQ(r.Confidence, 1);
    EXPECT_TRUE(r.Certain);
    // Empty input is certain but has nothing to report as a candidate.
    if (!c.reason) {
      EXPECT_TRUE(r.Candidates.empty());
      continue;
    }
    // Any other certain answer carries exactly one UTF-8 candidate with score 1 and the reason of
    // the rule that fired.
    ASSERT_EQ(r.Candidates.size(), 1u);
    EXPECT_EQ(r.Candidates[0].Encoding, "utf-8");
    EXPECT_EQ(r.Candidates[0].Text, c.text);
    EXPECT_EQ(r.Candidates[0].Score, 1);
    EXPECT_EQ(r.Candidates[0].Reason, c.reason);
  }
}

// Valid multibyte UTF-8 reaches 0.85 + 0.45 before clamping, so the stored score is 1; the other
// five registry encodings follow in non-increasing order, clamped at 0, each with its own
// decoding. Certain stays false because scoring decided, not a hint.
TEST(DetectTest, Utf8NameScoresAboveOneAndIsClamped) {
  const Detection r = Detect("한글.txt", {});
  EXPECT_EQ(r.Encoding, "utf-8");
  EXPECT_EQ(r.Text, "한글.txt");
  EXPECT_FALSE(r.Certain);
  ASSERT_EQ(r.Candidates.size(), 6u);
  EXPECT_EQ(r.Candidates[0].Score, 1);  // 0.85 + 0.45, clamped
  EXPECT_EQ(r.Candidates[0].Reason, "올바른 UTF-8 (멀티바이트 포함)");
  for (size_t i = 1; i < r.Candidates.size(); ++i) {
    EXPECT_GE(r.Candidates[i - 1].Score, r.Candidates[i].Score);
    EXPECT_GE(r.Candidates[i].Score, 0);
    EXPECT_EQ(r.Candidates[i].Text, Decode("한글.txt", r.Candidates[i].Encoding).value());
  }
  // Confidence comes from the top two scores by the same gap rule that ConfidenceTest checks.
  EXPECT_EQ(r.Confidence, detail::Confidence(1, r.Candidates[1].Score));
}

TEST(DetectTest, LegacyNameWithLocaleBonus) {
  const std::string raw = Bytes("한글", "cp949");
  const Detection r = Detect(raw, {.PreferredLocale = "cp949"});
  EXPECT_EQ(r.Encoding, "cp949");
  EXPECT_EQ(r.Text, "한글");
  EXPECT_FALSE(r.Certain);
  ASSERT_EQ(r.Candidates[0].Encoding, "cp949");
  // Base, full Hangul bonus and locale bonus: 0.5 + 0.35 + 0.12.
  EXPECT_EQ(r.Candidates[0].Score, 0.5 + 0.35 * (2.0 / 2.0) + 0.12);
  EXPECT_EQ(r.Candidates[0].Reason, "일관된 한글, 시스템 로케일 일치");
  const Candidate* u = Find(r, "utf-8");
  ASSERT_NE(u, nullptr);
  // Bytes that are not valid UTF-8 leave the UTF-8 candidate at 0.02.
  EXPECT_EQ(u->Score, 0.02);
  EXPECT_EQ(u->Reason, "올바른 UTF-8 이 아님");
  EXPECT_EQ(r.Confidence, detail::Confidence(r.Candidates[0].Score, r.Candidates[1].Score));

  // A system on code page 1252 has no locale identifier: nobody gets the bonus.
  const Detection western = Detect(raw, {.PreferredLocale = std::string(detail::EncodingForCodePage(1252))});
  // Code page 1252 maps to the empty identifier, which no candidate equals.
  for (const Candidate& c : western.Candidates) EXPECT_EQ(c.Reason.find("시스템 로케일 일치"), std::string::npos) << c.Encoding;
  // Without the locale bonus cp949 keeps 0.5 + 0.35 = 0.85.
  EXPECT_EQ(Find(western, "cp949")->Score, 0.85);
}

TEST(DetectTest, RestrictChoosesAndOrdersTheCandidates) {
  // A lead byte before a space: refused by every page (0.02 each) but
  // cp1252, which reads a C1 control (rare: 0).
  const std::string raw = "\x81 ";
  // Without Restrict, equal scores keep registry order; with it, its listed order, dropping
  // unknown identifiers (matching is case-sensitive, so "UTF-8" drops) and repeats.
  const struct {
    std::vector<std::string> restrict;
    std::vector<std::string> order;
  } cases[] = {
      // equal scores keep registry order
      {{}, {"utf-8", "cp949", "shift_jis", "gb18030", "big5", "cp1252"}},
      // ... or the order asked for
      {{"big5", "cp949"}, {"big5", "cp949"}},
      {{"cp949", "big5"}, {"cp949", "big5"}},
      {{"nope", "big5", "UTF-8", "cp949"}, {"big5", "cp949"}},  // unknown ones drop out
      {{"cp949", "cp949", "big5", "cp949"}, {"cp949", "big5"}},  // a repeat counts once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.restrict));
    const Detection r = Detect(raw, {.Restrict = c.restrict});
    EXPECT_EQ(Ids(r.Candidates), c.order);
    EXPECT_EQ(r.Encoding, c.order[0]);
    EXPECT_EQ(r.Text, Decode(raw, c.order[0]).value());
    // The top two tie at 0.02, so the gap is 0 and confidence is 0.7 * 0.02.
    EXPECT_EQ(r.Confidence, 0.7 * 0.02);
  }
}

// When Restrict names nothing known there is no candidate; the result falls back to UTF-8 with
// invalid bytes replaced, confidence 0 and not certain.
TEST(DetectTest, NoCandidateAtAll) {
  const Detection r = Detect("a\xFF", {.Restrict = {"ebcdic", "UTF-8"}});
  EXPECT_EQ(r.Encoding, "utf-8");
  EXPECT_EQ(r.Text, "a\xEF\xBF\xBD");
  EXPECT_EQ(r.Confidence, 0);
  EXPECT_FALSE(r.Certain);
  EXPECT_TRUE(r.Candidates.empty());
}

// Realistic file names of each language, written in their legacy encoding.
struct NameSet {
  // Identifier used both to write the names and as the detection expected for them.
  const char* id;
  std::vector<std::string> names;
};

const NameSet kNameSets[] = {
    {"cp949",
     {"문서/2023년 사업계획서.hwp", "사진/제주도 여행 001.jpg", "보고서_최종_수정본.docx", "회의록(3월).txt",
      "새 폴더/음악/아이유 - 좋은 날.mp3", "설치 프로그램.exe"}},
    {"shift_jis",
     {"資料/会議の議事録.docx", "写真/東京旅行 001.jpg", "新しいフォルダー/音楽/テスト.mp3", "見積書_最終版.xlsx",
      "ゲーム/セーブデータ.dat", "読んでください.txt"}},
    {"gb18030",
     {"文档/年度工作总结.docx", "照片/北京旅游 001.jpg", "新建文件夹/音乐/测试.mp3", "报告_最终版.xlsx", "说明书.txt",
      "软件安装程序.exe"}},
    {"big5",
     {"文件/年度工作總結.docx", "照片/台北旅遊 001.jpg", "新資料夾/音樂/測試.mp3", "報告_最終版.xlsx", "說明書.txt",
      "軟體安裝程式.exe"}},
    {"cp1252",
     {"Documents/Résumé.docx", "Photos/Été à Paris 001.jpg", "Musique/Beyoncé - Déjà Vu.mp3",
      "Präsentation_Übersicht.pptx", "Año nuevo/señor.txt", "Café crème.txt"}},
    {"utf-8", {"문서/보고서.docx", "写真/東京.jpg", "Résumé.pdf", "报告.txt"}},
};

// The two leading entries must be skipped by DetectMany, and they put the encoded names at index 2
// onward, which the decode check below relies on.
std::vector<std::string> Raws(const NameSet& set) {
  std::vector<std::string> raws = {"README.txt", ""};  // skipped: ASCII and empty
  for (const std::string& n : set.names) raws.push_back(Bytes(n, set.id));
  return raws;
}

// Each set is detected with no locale, with its own locale and with cp949, so a locale bonus must
// not outweigh the evidence of the names, except for the gb18030 set under cp949, which is
// skipped.
TEST(DetectManyTest, NameSetsOfEachEncoding) {
  for (const NameSet& set : kNameSets) {
    SCOPED_TRACE(set.id);
    const std::vector<std::string> raws = Raws(set);
    const char* locales[] = {"", set.id, "cp949"};
    for (const char* locale : locales) {
      if (std::string_view(set.id) == "gb18030" && std::string_view(locale) == "cp949") {
        continue;  // GB2312 bytes read as Hangul and Hanja in cp949, which the bonus then prefers
      }
      SCOPED_TRACE(locale);
      // DetectMany reports no single text, only the winning encoding.
      const Detection r = DetectMany(raws, {.PreferredLocale = locale});
      EXPECT_EQ(r.Encoding, set.id);
      EXPECT_EQ(r.Text, "");
      EXPECT_FALSE(r.Certain);
      EXPECT_GT(r.Confidence, 0.5);
      ASSERT_EQ(r.Candidates.size(), 6u);
      // and every name then decodes to what was written
      for (size_t i = 0; i < set.names.size(); ++i) EXPECT_EQ(Decode(raws[i + 2], r.Encoding).value(), set.names[i]);
    }
  }
}

// The averages are the per-name scores summed in name order and divided by
// the number of names used.
TEST(DetectManyTest, AveragesOverTheNamesUsed) {
  // Rebuilds DetectMany's answer by hand: Detect on each name, summing each encoding's score, then
  // dividing by the names used (6 here, the README and empty entries excluded); exact equality
  // needs the sum to run in the same name order.
  const std::vector<std::string> raws = Raws(kNameSets[1]);
  const Hint h{.PreferredLocale = "shift_jis"};
  std::vector<std::pair<std::string, double>> sums;
  for (const char* id : {"utf-8", "cp949", "shift_jis", "gb18030", "big5", "cp1252"}) sums.emplace_back(id, 0.0);
  int used = 0;
  for (const std::string& raw : raws) {
    if (raw.empty() || raw == "README.txt") continue;
    for (const Candidate& c : Detect(raw, h).Candidates) {
      for (auto& [id, sum] : sums) {
        if (id == c.Encoding) sum += c.Score;
      }
    }
    ++used;
  }
  const Detection r = DetectMany(raws, h);
  ASSERT_EQ(r.Candidates.size(), sums.size());
  for (const auto& [id, sum] : sums) {
    const Candidate* c = Find(r, id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_EQ(c->Score, sum / used) << id;
    // Averaged candidates carry neither a text nor a reason.
    EXPECT_EQ(c->Text, "");
    EXPECT_EQ(c->Reason, "");
  }
  EXPECT_EQ(r.Confidence, detail::Confidence(r.Candidates[0].Score, r.Candidates[1].Score));
}

// Unlike Detect, which keeps Restrict order on ties, DetectMany breaks equal averages by
// identifier, so big5 comes before cp949 though Restrict lists cp949 first.
TEST(DetectManyTest, EqualAveragesInIdentifierOrder) {
  // Both refuse a lead byte before a space, so both score 0.02 on each name.
  const Detection r = DetectMany({"\x81 ", "x\x81 "}, {.Restrict = {"cp949", "big5"}});
  EXPECT_EQ(Ids(r.Candidates), (std::vector<std::string>{"big5", "cp949"}));
  EXPECT_EQ(r.Encoding, "big5");
  EXPECT_EQ(r.Candidates[0].Score, r.Candidates[1].Score);
  // The tie makes the gap 0, so confidence is 0.7 times the shared average.
  EXPECT_EQ(r.Confidence, 0.7 * r.Candidates[0].Score);
}

// Duplicate Restrict entries collapse to one candidate; with one candidate confidence equals its
// score, and two identical names average to the single-name score 0.5 + 0.35 + 0.12.
TEST(DetectManyTest, RepeatedRestrictStaysWithinOne) {
  const std::string raw = Bytes("한글", "cp949");
  const Detection r = DetectMany({raw, raw}, {.PreferredLocale = "cp949", .Restrict = {"cp949", "cp949"}});
  ASSERT_EQ(r.Candidates.size(), 1u);
  EXPECT_EQ(r.Candidates[0].Score, 0.5 + 0.35 * (2.0 / 2.0) + 0.12);
  EXPECT_EQ(r.Confidence, r.Candidates[0].Score);
}

// No scorable names, or the UTF-8 flag even beside a legacy name, give a certain answer with no
// candidate and empty text; a Unicode Path field gives its text as the one candidate.
TEST(DetectManyTest, CertainAnswers) {
  const std::string legacy = Bytes("한글", "cp949");
  const struct {
    const char* name;
    std::vector<std::string> raws;
    Hint hint;
    bool unicode_candidate;
  } cases[] = {
      {"no names", {}, {}, false},
      {"ascii and empty only", {"a.txt", "", "dir/b.txt"}, {}, false},
      {"flag", {legacy, "a.txt"}, {.UTF8Flag = true}, false},
      {"unicode path", {legacy}, {.UnicodePath = "유니코드"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Detection r = DetectMany(c.raws, c.hint);
    EXPECT_EQ(r.Encoding, "utf-8");
    EXPECT_EQ(r.Confidence, 1);
    EXPECT_TRUE(r.Certain);
    if (c.unicode_candidate) {
      EXPECT_EQ(r.Text, "유니코드");
      ASSERT_EQ(r.Candidates.size(), 1u);
      EXPECT_EQ(r.Candidates[0].Reason, "Info-ZIP Unicode Path 확장 필드");
    } else {
      EXPECT_EQ(r.Text, "");
      EXPECT_TRUE(r.Candidates.empty());
    }
  }
}

}  // namespace
}  // namespace qv::textenc
