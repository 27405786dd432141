#include "app/selector.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/selector_internal.h"
#include "base/utf.h"

namespace qv::app {

const Error ErrBadPattern = NewError("syntax error in pattern");

namespace {

std::string_view TrimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string Slashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string NormalPattern(std::string_view p) { return std::string(utf::TrimSpace(Slashed(p))); }

// Exact paths come from a listing, not from typing: white space is part of
// the name (" a.txt" and "a.txt" are two members), so only separators are
// normalised, exactly as for the paths they are tested against.
std::string NormalPath(std::string_view p) {
  const std::string slashed = Slashed(p);
  return std::string(TrimSlashes(slashed));
}

// One character of a name: a code point, or -(byte + 1) for a byte that is
// not valid UTF-8, so that such bytes still compare exactly.
using Unit = int32_t;

Unit NextUnit(std::string_view& s) {
  const utf::Decoded d = utf::DecodeRune(s);
  const bool invalid = d.rune == utf::kReplacement && d.size == 1 && static_cast<unsigned char>(s[0]) >= 0x80;
  const Unit u = invalid ? -static_cast<Unit>(static_cast<unsigned char>(s[0])) - 1 : static_cast<Unit>(d.rune);
  s.remove_prefix(d.size);
  return u;
}

// The code point a class compares: an invalid byte reads as U+FFFD.
Unit ClassRune(Unit u) { return u < 0 ? static_cast<Unit>(utf::kReplacement) : u; }

struct Range {
  Unit lo, hi;
};

enum class TokenKind { kStar, kAny, kLiteral, kClass };

struct Token {
  TokenKind kind = TokenKind::kLiteral;
  Unit literal = 0;
  bool negated = false;
  std::vector<Range> ranges;

  bool Matches(Unit u) const {
    switch (kind) {
      case TokenKind::kAny:
        return true;
      case TokenKind::kLiteral:
        return literal == u;
      case TokenKind::kClass: {
        const Unit r = ClassRune(u);
        bool in = false;
        for (const Range& range : ranges) {
          if (range.lo <= r && r <= range.hi) {
            in = true;
            break;
          }
        }
        return in != negated;
      }
      case TokenKind::kStar:
        break;
    }
    return false;
  }
};

// One class item's character: escapes honoured; an unescaped "-" or "]", a
// missing character, a byte that is not UTF-8 or a class left open is
// malformed.
bool ClassChar(std::string_view& s, Unit& out) {
  if (s.empty() || s.front() == '-' || s.front() == ']') return false;
  if (s.front() == '\\') {
    s.remove_prefix(1);
    if (s.empty()) return false;
  }
  const Unit u = NextUnit(s);
  if (u < 0) return false;
  out = u;
  return !s.empty();
}

// Splits a glob segment into tokens; false when it is malformed. Runs of "*"
// become one star.
bool ParseGlob(std::string_view s, std::vector<Token>& out) {
  out.clear();
  while (!s.empty()) {
    const char c = s.front();
    if (c == '*') {
      s.remove_prefix(1);
      if (out.empty() || out.back().kind != TokenKind::kStar) out.push_back({TokenKind::kStar});
      continue;
    }
    if (c == '?') {
      s.remove_prefix(1);
      out.push_back({TokenKind::kAny});
      continue;
    }
    if (c == '\\') {
      s.remove_prefix(1);
      if (s.empty()) return false;
      Token t;
      t.literal = NextUnit(s);
      out.push_back(std::move(t));
      continue;
    }
    if (c == '[') {
      s.remove_prefix(1);
      Token t;
      t.kind = TokenKind::kClass;
      if (!s.empty() && s.front() == '^') {
        t.negated = true;
        s.remove_prefix(1);
      }
      for (;;) {
        if (!s.empty() && s.front() == ']' && !t.ranges.empty()) {
          s.remove_prefix(1);
          break;
        }
        Range r{};
        if (!ClassChar(s, r.lo)) return false;
        r.hi = r.lo;
        if (s.front() == '-') {
          s.remove_prefix(1);
          if (!ClassChar(s, r.hi)) return false;
        }
        t.ranges.push_back(r);
      }
      out.push_back(std::move(t));
      continue;
    }
    Token t;
    t.literal = NextUnit(s);
    out.push_back(std::move(t));
  }
  return true;
}

// Star matching without recursion: on a mismatch only the latest star takes
// one more character, which is exact because every other token takes exactly
// one. Time is bounded by tokens times characters.
bool MatchTokens(const std::vector<Token>& toks, std::string_view name) {
  std::vector<Unit> units;
  units.reserve(name.size());
  while (!name.empty()) units.push_back(NextUnit(name));

  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t p = 0, n = 0, star_p = kNone, star_n = 0;
  while (n < units.size()) {
    if (p < toks.size() && toks[p].kind == TokenKind::kStar) {
      star_p = p++;
      star_n = n;
      continue;
    }
    if (p < toks.size() && toks[p].Matches(units[n])) {
      ++p;
      ++n;
      continue;
    }
    if (star_p == kNone) return false;
    p = star_p + 1;
    n = ++star_n;
  }
  while (p < toks.size() && toks[p].kind == TokenKind::kStar) ++p;
  return p == toks.size();
}

}  // namespace

bool globSegment(std::string_view pattern, std::string_view name) {
  std::vector<Token> toks;
  if (!ParseGlob(pattern, toks)) return false;
  return MatchTokens(toks, name);
}

Error validatePattern(std::string_view pattern) {
  std::vector<Token> toks;
  for (std::string_view seg : splitSegments(pattern)) {
    if (seg == "**") continue;
    if (!ParseGlob(seg, toks)) return ErrBadPattern;
  }
  return {};
}

std::vector<std::string_view> splitSegments(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t cut = s.find('/');
    if (cut == std::string_view::npos) break;
    out.push_back(s.substr(0, cut));
    s.remove_prefix(cut + 1);
  }
  out.push_back(s);
  return out;
}

bool matchSegments(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& path) {
  const size_t np = pattern.size(), ns = path.size();
  const bool any_globstar = std::find(pattern.begin(), pattern.end(), "**") != pattern.end();
  if (!any_globstar) {
    if (np != ns) return false;
    for (size_t i = 0; i < np; ++i) {
      if (!globSegment(pattern[i], path[i])) return false;
    }
    return true;
  }
  // ok(i, j): pattern[i:] matches path[j:]. Filled from the end, each state
  // once, so a pattern of many "**" costs pattern x path steps, never an
  // exponential search. `tail` holds, per j, whether ok(i + 1, k) for some
  // k >= j, which is what a "**" at i needs.
  std::vector<char> next(ns + 1), cur(ns + 1);
  for (size_t j = 0; j <= ns; ++j) next[j] = j == ns;
  for (size_t i = np; i-- > 0;) {
    if (pattern[i] == "**") {
      if (i + 1 == np) {
        std::fill(cur.begin(), cur.end(), 1);
      } else {
        char any = 0;
        for (size_t j = ns + 1; j-- > 0;) {
          any = static_cast<char>(any || next[j]);
          cur[j] = any;
        }
      }
    } else {
      std::vector<Token> toks;
      const bool ok = ParseGlob(pattern[i], toks);
      for (size_t j = 0; j <= ns; ++j) cur[j] = ok && j < ns && next[j + 1] && MatchTokens(toks, path[j]);
    }
    std::swap(cur, next);
  }
  return next[0] != 0;
}

bool matchPattern(std::string_view pattern, std::string_view q) {
  if (q == pattern) return true;
  if (q.size() > pattern.size() && q.substr(0, pattern.size()) == pattern && q[pattern.size()] == '/') return true;
  if (pattern.find('/') != std::string_view::npos) return matchSegments(splitSegments(pattern), splitSegments(q));
  const size_t last = q.rfind('/');
  const std::string_view base = q.empty() ? std::string_view(".") : q.substr(last == std::string_view::npos ? 0 : last + 1);
  if (globSegment(pattern, base)) return true;
  const size_t first = q.find('/');
  return first != std::string_view::npos && globSegment(pattern, q.substr(0, first));
}

void Selector::AddExact(const std::vector<std::string>& paths) {
  // Copies may share the old set: build a new one rather than change it.
  std::shared_ptr<std::set<std::string, std::less<>>> next;
  for (const std::string& p : paths) {
    std::string n = NormalPath(p);
    if (n.empty()) continue;
    if (!next) next = exact_ ? std::make_shared<std::set<std::string, std::less<>>>(*exact_)
                             : std::make_shared<std::set<std::string, std::less<>>>();
    next->insert(std::move(n));
  }
  if (next) exact_ = std::move(next);
}

bool Selector::Empty() const { return pats_.empty() && (!exact_ || exact_->empty()); }

bool Selector::matchExact(std::string_view q) const {
  if (!exact_ || exact_->empty()) return false;
  if (exact_->find(q) != exact_->end()) return true;
  for (size_t cut = q.rfind('/'); cut != std::string_view::npos && cut > 0; cut = q.rfind('/', cut - 1)) {
    if (exact_->find(q.substr(0, cut)) != exact_->end()) return true;
  }
  return false;
}

bool Selector::Match(std::string_view path) const {
  if (Empty()) return true;
  const std::string q = NormalPath(path);
  if (matchExact(q)) return true;
  for (const std::string& p : pats_) {
    if (matchPattern(p, q)) return true;
  }
  return false;
}

qv::Result<Selector> NewSelector(const std::vector<std::string>& patterns) {
  Selector sel;
  for (const std::string& raw : patterns) {
    std::string p = NormalPattern(raw);
    if (p.empty()) continue;
    if (Error err = validatePattern(p)) return Errorf("패턴 %q: %w", p, err);
    sel.pats_.push_back(std::move(p));
  }
  return sel;
}

qv::Result<Selector> newSelector(const std::vector<std::string>& patterns, const std::vector<std::string>& exact) {
  qv::Result<Selector> sel = NewSelector(patterns);
  if (sel.ok()) sel->AddExact(exact);
  return sel;
}

}  // namespace qv::app
