#include "archive/format/iso/joliet_names.h"

#include <algorithm>
#include <cstddef>

#include "base/utf.h"

namespace qv::archive::iso::detail {
namespace {

constexpr size_t kJolietUnits = 64;
constexpr size_t kJolietLongUnits = 103;

// Characters Joliet forbids or writers replace for Windows' sake: a
// writer puts "_" in their place.
bool jolietHolds(char32_t c) {
  if (c < 0x20 || c > 0xFFFF) return false;
  switch (c) {
    case '*':
    case '/':
    case ':':
    case ';':
    case '?':
    case '\\':
    case '"':
    case '<':
    case '>':
    case '|': return false;
    default: return true;
  }
}

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    const utf::Decoded d = utf::DecodeRune(s);
    out.push_back(d.rune);
    s.remove_prefix(d.size);
  }
  return out;
}

std::u32string bytesOf(std::string_view s) {
  std::u32string out;
  for (const char c : s) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// The name as Joliet's listing cleans it: trailing blanks gone, then one
// trailing dot of a name that is not all dots.
std::string_view asListed(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (!name.empty() && name.back() == '.' && name.find_first_not_of('.') != std::string_view::npos) {
    name.remove_suffix(1);
  }
  return name;
}

// Whether the writer could have written j for the character r.
// `bytewise`: r is a byte of a name taken byte by byte, as a writer that
// read the name in a single-byte character set did; any character may
// stand for a byte above ASCII then.
bool unitAgrees(char32_t r, char32_t j, bool bytewise) {
  if (r == j) return true;
  if (bytewise && r >= 0x80 && (j == '_' || j >= 0x80)) return true;
  return !jolietHolds(r) && j == '_';
}

// Whether j's units from `from` on agree with rr's from `at` on, as far as
// j goes.
bool agreesFrom(const std::u32string& rr, size_t at, const std::u32string& j, size_t from, bool bytewise) {
  if (j.size() - from > rr.size() - at) return false;
  for (size_t i = from; i < j.size(); ++i) {
    if (!unitAgrees(rr[at + i - from], j[i], bytewise)) return false;
  }
  return true;
}

// Whether j is rr cut to the length Joliet holds: its start, or (as some
// writers keep the extension, its dot not counted) a start of its stem and
// a start of its extension. Only a cut at the exact length counts: a name
// of any other length is another name.
bool cutOf(const std::u32string& rr, const std::u32string& j, bool bytewise) {
  if (rr.size() <= j.size()) return false;
  const auto cutAt = [&](size_t units) { return j.size() == units || j.size() == units + 1; };
  if (!cutAt(kJolietUnits) && !cutAt(kJolietLongUnits)) return false;
  if ((j.size() == kJolietUnits || j.size() == kJolietLongUnits) && agreesFrom(rr, 0, j, 0, bytewise)) return true;
  const size_t dot = j.rfind(U'.'), rr_dot = rr.rfind(U'.');
  if (dot == std::u32string::npos || rr_dot == std::u32string::npos || dot > rr_dot) return false;
  return agreesFrom(rr.substr(0, dot), 0, j.substr(0, dot), 0, bytewise) && agreesFrom(rr, rr_dot, j, dot, bytewise);
}

bool agreesAs(const std::u32string& rr, const std::u32string& joliet, bool bytewise) {
  if (rr.size() != joliet.size()) return cutOf(rr, joliet, bytewise);
  return agreesFrom(rr, 0, joliet, 0, bytewise);
}

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// j = a start of rr, a number, and rr's extension (or nothing), all three
// as unitAgrees takes them. Some of the number's digits may be rr's own
// ("report_v1" numbered "report_v10"), so the number is any run of digits
// that ends where the extension starts.
bool numberedAs(const std::u32string& rr, const std::u32string& j, bool bytewise) {
  size_t prefix = 0;  // how far j starts as rr does
  while (prefix < rr.size() && prefix < j.size() && unitAgrees(rr[prefix], j[prefix], bytewise)) ++prefix;
  size_t suffix = 0;  // how far j ends as rr does
  while (suffix < rr.size() && suffix < j.size() &&
         unitAgrees(rr[rr.size() - 1 - suffix], j[j.size() - 1 - suffix], bytewise)) {
    ++suffix;
  }
  for (size_t end = j.size();;) {
    const size_t tail = j.size() - end;  // the extension kept
    if (tail > suffix) return false;
    size_t digits = end;
    while (digits > 0 && isDigit(j[digits - 1])) --digits;
    // What stands before the number is a start of rr, and the start and the
    // extension are different characters of rr.
    const size_t room = std::min(prefix, rr.size() - tail);
    const size_t start = std::max<size_t>(digits, 1);
    if (start < end && start <= room) return true;
    if (digits < end && digits >= 2 && j[digits - 1] == '~' && digits - 1 <= room) return true;
    // The number ends before a dot, or at the end of a name without one.
    do {
      if (end == 0) return false;
      --end;
    } while (j[end] != '.');
  }
}

}  // namespace

bool jolietNameAgrees(std::string_view rr, std::string_view joliet) {
  rr = asListed(rr);
  const std::u32string points = codePoints(rr);
  // A character past UCS-2 is written as a pair, replaced, or ends the
  // name, as the writer chose.
  if (std::any_of(points.begin(), points.end(), [](char32_t c) { return c > 0xFFFF; })) return true;
  const std::u32string theirs = codePoints(joliet);
  return agreesAs(points, theirs, false) || agreesAs(bytesOf(rr), theirs, true);
}

bool jolietNumbered(std::string_view rr, std::string_view joliet) {
  rr = asListed(rr);
  const std::u32string theirs = codePoints(joliet);
  return numberedAs(codePoints(rr), theirs, false) || numberedAs(bytesOf(rr), theirs, true);
}

namespace {

std::string replacedStart(std::string_view rr, size_t count) {
  std::string out;
  size_t units = 0;
  for (char32_t c : codePoints(asListed(rr))) {
    if (units == count) break;
    if (!jolietHolds(c)) c = '_';
    utf::AppendRune(out, c);
    ++units;
  }
  return out;
}

}  // namespace

std::string jolietAlike(std::string_view rr) { return replacedStart(rr, kJolietUnits); }

std::string jolietKey(std::string_view name) {
  // Shorter than any cut keeps of a stem beside a short extension.
  constexpr size_t kKeyUnits = 48;
  return replacedStart(name, kKeyUnits);
}

bool jolietPathAgrees(std::string_view rr, std::string_view joliet) {
  while (true) {
    const size_t a = rr.find('/'), b = joliet.find('/');
    if ((a == std::string_view::npos) != (b == std::string_view::npos)) return false;
    if (!jolietNameAgrees(rr.substr(0, a), joliet.substr(0, b))) return false;
    if (a == std::string_view::npos) return true;
    rr.remove_prefix(a + 1);
    joliet.remove_prefix(b + 1);
  }
}

}  // namespace qv::archive::iso::detail
