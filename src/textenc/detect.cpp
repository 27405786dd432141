// Detection scores each candidate decoding by how plausible its characters
// look. The arithmetic keeps one order of operations (coefficient times
// count/N) and the build forbids contraction into fused multiply-adds, so the
// scores are the same bits on every target.
#include <algorithm>
#include <new>
#include <utility>

#include <utf8proc.h>

#include "base/utf.h"
#include "textenc/internal.h"

namespace qv::textenc {

namespace detail {

// The default return is {false, false}, so hasMultibyte is false for every invalid input.
Utf8Check ValidUTF8(std::string_view raw) {
  if (!utf::Valid(raw)) return {};
  const bool multibyte = !utf::IsAscii(raw);
  return {true, multibyte};
}

namespace {

bool In(char32_t r, char32_t lo, char32_t hi) { return r >= lo && r <= hi; }

// Letters, marks, numbers, punctuation and symbols, and the ASCII space.
bool Printable(char32_t r) {
  // The space is accepted explicitly because no separator category appears in the list below.
  if (r == 0x20) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Private use, surrogates, controls and format characters are none of the
// printable categories, so "not printable" covers them too.
bool Rare(char32_t r) { return !Printable(r); }

}  // namespace

// Branches are tried in order and the first match wins: U+00D7 counts as latin1Sym although it
// lies in the C0–24F letter range, and a printable code point in no listed class (Greek, say)
// counts only in total.
Stats Analyze(std::string_view text) {
  Stats s;
  while (!text.empty()) {
    const utf::Decoded d = utf::DecodeRune(text);
    text.remove_prefix(d.size);
    const char32_t r = d.rune;
    ++s.total;
    if (r == utf::kReplacement) {
      ++s.replacement;
    } else if (r < 0x80) {
      ++s.ascii;
    } else if (In(r, 0xAC00, 0xD7A3)) {
      ++s.hangul;
    } else if (In(r, 0x3130, 0x318F)) {
      ++s.compatJamo;
    } else if (In(r, 0x1100, 0x11FF) || In(r, 0xA960, 0xA97F) || In(r, 0xD7B0, 0xD7FF)) {
      ++s.conjJamo;
    } else if (In(r, 0x3040, 0x30FF) || In(r, 0x31F0, 0x31FF)) {
      ++s.kana;
    } else if (In(r, 0x4E00, 0x9FFF) || In(r, 0x3400, 0x4DBF) || In(r, 0xF900, 0xFAFF)) {
      ++s.han;
    } else if (In(r, 0x3000, 0x303F) || In(r, 0xFF00, 0xFFEF)) {
      ++s.cjkPunct;
    } else if (In(r, 0xA0, 0xBF) || r == 0xD7 || r == 0xF7) {
      ++s.latin1Sym;
    } else if (In(r, 0xC0, 0x24F)) {
      ++s.latin1Ltr;
    } else if (Rare(r)) {
      ++s.rare;
    }
  }
  return s;
}

Scored ScoreText(std::string_view text, std::string_view id, const Hint& h) {
  const Stats s = Analyze(text);
  if (s.total == 0) return {0, "빈 결과"};
  // Any U+FFFD sinks the score regardless of the rest of the text.
  if (s.replacement > 0) return {0.02, "디코딩 실패 문자(U+FFFD) 포함"};
  if (s.total == s.ascii) return {0.5, "ASCII 전용"};

  // n counts only the non-ASCII code points, so every ratio below is a share of them; it is at
  // least 1 here because the all-ASCII case returned.
  const double n = static_cast<double>(s.total - s.ascii);
  const auto ratio = [n](int64_t count) { return static_cast<double>(count) / n; };
  double score = 0.5;
  std::string reason;
  const auto note = [&reason](std::string_view what) {
    if (!reason.empty()) reason += ", ";
    reason += what;
  };

  if (s.rare > 0) {
    // Sets rather than lowers the score: 1 rare out of 4 non-ASCII gives 0.5 - 1.2*0.25 = 0.2.
    score = 0.5 - 1.2 * ratio(s.rare);
    note("드문 문자 포함");
  }
  if (s.compatJamo > 0) {
    score -= 0.5 * ratio(s.compatJamo);
    note("단독 호환 자모");
  }
  if (s.hangul > 0 && s.kana > 0) {
    score -= 0.45;
    note("한글과 가나 혼용");
  }
  if (s.latin1Sym > 0) {
    score -= 0.9 * ratio(s.latin1Sym);
    note("라틴-1 기호 다수");
  }
  // Full-width punctuation costs nothing until it passes 40% of the non-ASCII characters.
  if (ratio(s.cjkPunct) > 0.4) {
    score -= 0.4 * ratio(s.cjkPunct);
    note("전각 기호 과다");
  }
  // At most one bonus applies, tried in this order: 3 Hangul out of 3 non-ASCII give 0.5 + 0.35 =
  // 0.85, and 0.97 with the locale bonus below.
  if (s.hangul > 0 && s.kana == 0) {
    score += 0.35 * ratio(s.hangul + s.conjJamo);
    note("일관된 한글");
  } else if (s.kana > 0 && s.hangul == 0) {
    score += 0.3 * ratio(s.kana + s.han);
    note("일관된 일본어");
  } else if (s.han > 0 && s.hangul == 0 && s.kana == 0) {
    score += 0.25 * ratio(s.han);
    note("일관된 한자");
  } else if (s.latin1Ltr > 0 && s.latin1Sym == 0) {
    score += 0.2 * ratio(s.latin1Ltr);
    note("일관된 라틴 문자");
  }
  if (!h.PreferredLocale.empty() && h.PreferredLocale == id) {
    score += 0.12;
    note("시스템 로케일 일치");
  }
  if (reason.empty()) reason = "특이사항 없음";
  return {score, std::move(reason)};
}

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// A close runner-up lowers confidence: best 0.9 and second 0.85 give a gap of 0.05 and (0.05 +
// 0.7) * 0.9 = 0.675; with a gap of 0.15 or more, or no second, it is the best score itself.
double Confidence(double best, double second) {
  double c = best;
  if (second >= 0) {
    const double gap = best - second;
    if (gap < 0.15) c = (gap + 0.7) * best;
  }
  return Clamp01(c);
}

}  // namespace detail

namespace {

Detection Certain(std::string text, std::string_view reason) {
  // Text and confidence come from the arguments; the lone candidate repeats them with the reason.
  Detection r{"utf-8", text, 1, true, {}};
  r.Candidates.push_back(Candidate{"utf-8", std::move(text), 1, std::string(reason)});
  return r;
}

Detection ScoreCandidates(std::string_view raw, const Hint& h, const detail::Utf8Check& utf8) {
  std::vector<std::string_view> ids;
  if (h.Restrict.empty()) {
    const auto all = detail::RegistryIDs();
    ids.assign(all.begin(), all.end());
  } else {
    // A repeated identifier would count twice: a false tie in Detect, an
    // average above 1 in DetectMany.
    for (const std::string& id : h.Restrict) {
      // The linear search keeps the caller's order for the first occurrence of each identifier.
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
  }

  std::vector<Candidate> cands;
  for (std::string_view id : ids) {
    qv::Result<std::string> text = Decode(raw, id);
    // An identifier whose decoding fails gives no candidate at all.
    if (!text) continue;
    detail::Scored sc = detail::ScoreText(text.value(), id, h);
    // The utf-8 candidate is judged by the byte-level check instead, replacing its reason.
    if (id == "utf-8") {
      if (utf8.valid) {
        sc.score += 0.45;
        sc.reason = "올바른 UTF-8 (멀티바이트 포함)";
      } else {
        sc.score = 0.02;
        sc.reason = "올바른 UTF-8 이 아님";
      }
    }
    cands.push_back(
        Candidate{std::string(id), std::move(text.value()), detail::Clamp01(sc.score), std::move(sc.reason)});
  }
  // stable_sort keeps registry or Restrict order among equal scores, so the earlier identifier
  // wins a tie.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const Candidate& a, const Candidate& b) { return a.Score > b.Score; });
  // No identifier decoded: the bytes are made valid UTF-8 with zero confidence.
  if (cands.empty()) return Detection{"utf-8", utf::ToValid(raw), 0, false, {}};

  Detection r;
  r.Encoding = cands[0].Encoding;
  r.Text = cands[0].Text;
  r.Confidence = detail::Confidence(cands[0].Score, cands.size() > 1 ? cands[1].Score : -1);
  r.Candidates = std::move(cands);
  return r;
}

}  // namespace

Detection Detect(std::string_view raw, const Hint& h) {
  try {
    // Checks go from strongest evidence to weakest: Unicode path field, empty name, UTF-8 flag,
    // pure ASCII, and only then scoring.
    if (!h.UnicodePath.empty()) return Certain(h.UnicodePath, "Info-ZIP Unicode Path 확장 필드");
    if (raw.empty()) return Detection{"utf-8", "", 1, true, {}};
    if (h.UTF8Flag) return Certain(utf::ToValid(raw), "EFS 플래그(bit 11) 설정됨");
    const detail::Utf8Check utf8 = detail::ValidUTF8(raw);
    if (utf8.valid && !utf8.hasMultibyte) return Certain(std::string(raw), "ASCII 전용 — 인코딩 무관");
    return ScoreCandidates(raw, h, utf8);
  } catch (const std::bad_alloc&) {
    return Detection{"utf-8", "", 0, false, {}};  // the least this function ever answers
  }
}

Detection DetectMany(const std::vector<std::string>& raws, const Hint& h) {
  try {
    // With either hint the names do not matter: Detect on empty input gives the Unicode path if
    // set, else utf-8 with confidence 1.
    if (h.UTF8Flag || !h.UnicodePath.empty()) return Detect({}, h);

    std::vector<std::pair<std::string, double>> sums;  // identifier, sum of scores
    int64_t used = 0;
    for (const std::string& raw : raws) {
      if (raw.empty()) continue;
      const detail::Utf8Check utf8 = detail::ValidUTF8(raw);
      // Empty and pure-ASCII names are skipped because they decode the same under every page and
      // favour none.
      if (utf8.valid && !utf8.hasMultibyte) continue;
      const Detection one = Detect(raw, h);
      for (const Candidate& c : one.Candidates) {
        auto it = std::find_if(sums.begin(), sums.end(), [&c](const auto& s) { return s.first == c.Encoding; });
        if (it == sums.end()) {
          sums.emplace_back(c.Encoding, c.Score);
        } else {
          it->second += c.Score;
        }
      }
      ++used;
    }
    if (used == 0) return Detection{"utf-8", "", 1, true, {}};

    std::vector<Candidate> cands;
    // Averages over the names used, so an encoding missing from one name's candidates counts as 0
    // there: 0.9 and 0.7 over two names give 0.8, while 0.9 from one name alone gives 0.45.
    for (auto& [id, sum] : sums) cands.push_back(Candidate{id, "", sum / static_cast<double>(used), ""});
    std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
      // Ties fall back to the identifier's ordering so the result does not depend on the order the
      // names came in.
      if (a.Score != b.Score) return a.Score > b.Score;
      return a.Encoding < b.Encoding;
    });
    Detection r;
    r.Encoding = cands[0].Encoding;
    r.Confidence = detail::Confidence(cands[0].Score, cands.size() > 1 ? cands[1].Score : -1);
    r.Candidates = std::move(cands);
    return r;
  } catch (const std::bad_alloc&) {
    return Detection{"utf-8", "", 0, false, {}};
  }
}

}  // namespace qv::textenc
